#!/usr/bin/python3
"""Writes the face search's evaluation set from photos that Debian's packages
install: faces with their head, hair and shoulders pasted onto scenes and
textures at known sizes, rolls and cuts by the frame, dark and backlit, behind
a drawn face mask, and squeezed to one side (rough stand-ins for heads turned
three-quarters, not real profiles); real group photos; the tight face crops of lfw_subset as one group of their own;
and at least 300 photos without a face (textures, animals, objects,
landscapes, each also enlarged, tiled and recompressed).

usage: make_face_eval_set.py OUTDIR [SEED]
       make_face_eval_set.py --photos PHOTODIR LISTFILE
SEED (12 unless given) picks the faces' places, lighting and noise. The split
into a tuning half and a report half uses a seed of its own that never
changes: images without faces are split by the photo they come from, so that
no texture of the report half was seen while tuning.

Writes OUTDIR/*.jpg, and OUTDIR/labels.tsv with one line per image:
  file  half  group  width,height  then left,top,width,height per face
  (pixels, origin top-left, the part inside the frame; none without faces)
and OUTDIR/summaries.tsv: a summary's name, then the groups it adds up.

With --photos, writes LISTFILE from a directory of labelled photos kept out
of the repository (labels.json, ignore.json, meta.json), one line a photo:
  path  half  kinds  faces  ignored  focus
where kinds are its tags (comma-separated, "none" for a faceless photo),
faces the labelled count, ignored how many faces its ignore regions may
hold, and focus "x,y" the labels' own focus point (boxes of at least 0.15 of
the largest area, centres weighted by area, normalized, origin top-left) or
"-". Photos are split per kind by PHOTO_SPLIT_SEED, as the set's groups are.

Sources (Debian packages): python3-skimage (astronaut, lfw_subset, textures,
animals, objects), python-matplotlib-data (a portrait), opencv-doc (a
portrait, objects, scenes), libdlib19.1's example faces (labelled group
photos, a photo of dogs), python3-scipy (a raccoon), mate-backgrounds and
gnome-backgrounds (landscapes, flowers, wood, abstract wallpapers).
"""
import glob
import io as bytes_io
import multiprocessing
import os
import sys
import xml.etree.ElementTree as ElementTree

import numpy as np
from PIL import Image
from skimage import data

WIDTH, HEIGHT = 3000, 2000
LONG = max(WIDTH, HEIGHT)
SPLIT_SEED = 2126
PHOTO_SPLIT_SEED = 2127
# A photo is split with the first of these kinds it carries, so that each
# half holds some of the rare kinds; faceless photos by their first tag.
PHOTO_KINDS = ["profile", "masked", "crowd", "cut", "dark", "tilted", "old", "low-res", "group", "small", "pair"]
rng = None  # each image's own random stream, set by run_job

SKIMAGE = os.path.dirname(data.__file__)
OPENCV_DATA = "/usr/share/doc/opencv-doc/examples"
OPENCV_HTML = "/usr/share/doc/opencv-doc/opencv4/html"
DLIB_FACES = "/usr/share/doc/libdlib19.1/examples/faces"
MATPLOTLIB = "/usr/share/matplotlib/mpl-data/sample_data"
SCIPY_MISC = "/usr/lib/python3/dist-packages/scipy/misc"


def as_float(image):
    """RGB in 0..1 from 8-bit, boolean or 0..1 images, grey or with alpha."""
    image = np.asarray(image)
    if image.ndim == 2:
        image = np.stack([image] * 3, axis=-1)
    scale = 255.0 if image.dtype == np.uint8 else 1.0
    return image[..., :3].astype(np.float64) / scale


def load(path):
    return as_float(Image.open(path).convert("RGB"))


def pil(image):
    return Image.fromarray((np.clip(image, 0, 1) * 255).astype(np.uint8))


def resized(image, size):
    """`image` (float RGB) scaled to `size` (width, height)."""
    return as_float(pil(image).resize(size, Image.LANCZOS))


def cover(image, size=(WIDTH, HEIGHT)):
    """Scaled to cover `size`, then the middle cut out."""
    h, w = image.shape[:2]
    scale = max(size[0] / w, size[1] / h)
    scaled = resized(image, (max(size[0], round(w * scale)), max(size[1], round(h * scale))))
    top = (scaled.shape[0] - size[1]) // 2
    left = (scaled.shape[1] - size[0]) // 2
    return scaled[top:top + size[1], left:left + size[0]]


# --- faces with heads ----------------------------------------------------------

class Head:
    """A photo, one face in it (left, top, width, height, brows to chin) and
    the photo's other faces."""

    def __init__(self, name, image, face, others=()):
        self.name, self.image, self.face, self.others = name, image, face, list(others)


# A face in the background that dlib's labels leave out (rows, columns): it
# is filled out, as the faceless photos' stray faces are.
UNLABELLED_FACES = {"2008_002079.jpg": (slice(72, 102), slice(408, 436))}


def dlib_faces():
    """The labelled photos of dlib's examples: (file, image, boxes)."""
    photos = []
    for labels in ("training.xml", "testing.xml"):
        for node in ElementTree.parse(os.path.join(DLIB_FACES, labels)).getroot().iter("image"):
            boxes = [tuple(int(b.get(k)) for k in ("left", "top", "width", "height"))
                     for b in node.iter("box") if b.get("ignore") != "1"]
            image = load(os.path.join(DLIB_FACES, node.get("file")))
            if node.get("file") in UNLABELLED_FACES:
                rows, cols = UNLABELLED_FACES[node.get("file")]
                image[rows, cols] = image[rows, cols].mean(axis=(0, 1))
            photos.append((node.get("file"), image, boxes))
    return photos


GROUP_PHOTOS = dlib_faces()
LARGE_HEADS = [
    Head("astronaut", as_float(data.astronaut()), (180, 65, 100, 120)),
    Head("portrait", load(os.path.join(MATPLOTLIB, "grace_hopper.jpg")), (175, 160, 170, 175)),
    Head("man", load(os.path.join(OPENCV_HTML, "face_swapped.jpg")), (110, 90, 115, 120)),
]
SMALL_HEADS = LARGE_HEADS + [Head("%s-%d" % (file, i), image, box, boxes[:i] + boxes[i + 1:])
                             for file, image, boxes in GROUP_PHOTOS for i, box in enumerate(boxes)]
LFW = np.load(os.path.join(SKIMAGE, "lfw_subset.npy"))[:100]  # the first 100 are faces


def head_patch(head, face_width, mirror, solo=False):
    """The head with hair and shoulders around the face, scaled so that the
    face is `face_width` wide, a soft alpha edge, and the face's box in it,
    then the boxes of the photo's other faces that the patch holds whole.
    Other faces the patch would cut, or every other face when `solo`, are
    left out of it (alpha 0)."""
    x, y, w, h = head.face
    ih, iw = head.image.shape[:2]
    left, top = max(0, int(x - 0.9 * w)), max(0, int(y - 0.8 * h))
    right, bottom = min(iw, int(x + 1.9 * w)), min(ih, int(y + 2.4 * h))
    patch = head.image[top:bottom, left:right]
    alpha = feathered((right - left, bottom - top))
    boxes = [(x - left, y - top, w, h)]
    for ox, oy, ow, oh in head.others:
        inside = (min(ox + ow, right) - max(ox, left)) * (min(oy + oh, bottom) - max(oy, top))
        if min(ox + ow, right) <= max(ox, left) or min(oy + oh, bottom) <= max(oy, top):
            continue
        margin = 0.1 * (right - left)  # the feathered edge
        if not solo and inside >= 0.9 * ow * oh and left + margin <= ox and ox + ow <= right - margin:
            boxes.append((ox - left, oy - top, ow, oh))
        else:
            # The face with its hair and chin, left out.
            x0, y0 = max(0, int(ox - left - 0.3 * ow)), max(0, int(oy - top - 0.4 * oh))
            alpha[y0:max(0, int(oy - top + 1.4 * oh)), x0:max(0, int(ox - left + 1.3 * ow))] = 0
    if mirror:
        patch, alpha = patch[:, ::-1], alpha[:, ::-1]
        boxes = [(patch.shape[1] - bx - bw, by, bw, bh) for bx, by, bw, bh in boxes]
    scale = face_width / w
    size = (max(2, round(patch.shape[1] * scale)), max(2, round(patch.shape[0] * scale)))
    patch = resized(patch, size)
    alpha = np.asarray(Image.fromarray((alpha * 255).astype(np.uint8)).resize(size, Image.BILINEAR)) / 255.0
    return patch, alpha, [tuple(v * scale for v in b) for b in boxes]


def tight_patch(index, face_width):
    """lfw_subset's crop: the face, a pixel or two of margin, no hair."""
    patch = as_float(LFW[index % len(LFW)])
    scale = face_width / 21
    size = (max(2, round(25 * scale)), max(2, round(25 * scale)))
    return resized(patch, size), feathered(size), [(2 * scale, 1 * scale, 21 * scale, 24 * scale)]


def feathered(size):
    """Alpha that falls off over the outer tenth, so that no hard edge shows."""
    w, h = size
    yy, xx = np.mgrid[0:h, 0:w]
    edge = np.minimum.reduce([xx + 0.5, yy + 0.5, w - xx - 0.5, h - yy - 0.5]) / (0.1 * min(w, h))
    return np.clip(edge, 0, 1)


def turned(patch, alpha, boxes, roll):
    """The patch turned by `roll` degrees (counter-clockwise) about the first
    face's centre; each box becomes its turned face's box as the network
    draws it."""
    h, w = alpha.shape
    cx, cy = boxes[0][0] + boxes[0][2] / 2, boxes[0][1] + boxes[0][3] / 2
    pad = int(max(h, w))
    big = np.zeros((h + 2 * pad, w + 2 * pad, 4))
    big[pad:pad + h, pad:pad + w, :3] = patch
    big[pad:pad + h, pad:pad + w, 3] = alpha
    image = Image.fromarray((big * 255).astype(np.uint8), "RGBA")
    image = image.rotate(roll, resample=Image.BICUBIC, center=(cx + pad, cy + pad))
    out = np.asarray(image).astype(np.float64) / 255.0
    t = np.radians(roll)
    turned_boxes = []
    for bx, by, bw, bh in boxes:
        dx, dy = bx + bw / 2 - cx, by + bh / 2 - cy
        x = cx + pad + dx * np.cos(t) + dy * np.sin(t)
        y = cy + pad - dx * np.sin(t) + dy * np.cos(t)
        tw = bw * np.cos(abs(t)) + bh * np.sin(abs(t)) * 0.5
        th = bh * np.cos(abs(t)) + bw * np.sin(abs(t)) * 0.5
        turned_boxes.append((x - tw / 2, y - th / 2, tw, th))
    return out[..., :3], out[..., 3], turned_boxes


def segment_cover(shape, start, end, radius):
    """Coverage (0..1, anti-aliased) of a line `radius` thick from `start`
    to `end` (x, y), over an image of `shape`, and the rows and columns it
    spans; None when it misses the image."""
    x0 = max(0, int(min(start[0], end[0]) - radius - 1))
    x1 = min(shape[1], int(max(start[0], end[0]) + radius + 2))
    y0 = max(0, int(min(start[1], end[1]) - radius - 1))
    y1 = min(shape[0], int(max(start[1], end[1]) + radius + 2))
    if x1 <= x0 or y1 <= y0:
        return None
    yy, xx = np.mgrid[y0:y1, x0:x1] + 0.5
    dx, dy = end[0] - start[0], end[1] - start[1]
    t = np.clip(((xx - start[0]) * dx + (yy - start[1]) * dy) / max(dx * dx + dy * dy, 1e-9), 0, 1)
    distance = np.hypot(xx - start[0] - t * dx, yy - start[1] - t * dy)
    return np.clip(radius + 0.5 - distance, 0, 1), slice(y0, y1), slice(x0, x1)


MASK_COLOURS = ((0.60, 0.76, 0.88), (0.92, 0.93, 0.92), (0.08, 0.08, 0.09))  # light blue, white, black


def masked(patch, alpha, boxes):
    """Each face in the patch (box: brows to chin) behind a face mask from
    the nose tip to below the chin and from cheek to cheek, with its ear
    straps: a pleated surgical mask, light blue or white, or a black cloth
    one, shaded round the cheeks and lit as the face is."""
    patch = patch.copy()
    colour = np.array(MASK_COLOURS[int(rng.integers(len(MASK_COLOURS)))])
    cloth = colour.mean() < 0.5
    for bx, by, bw, bh in boxes:
        cx, half = bx + bw / 2, 0.45 * bw
        mid, low = by + 0.78 * bh, 0.26 * bh  # where the sides turn under the chin, and how far

        def top_edge(u):
            return by + bh * (0.52 + 0.07 * u * u)

        # The face's brightness and its left-right slope light the mask.
        face = patch[max(0, int(by)):int(by + bh), max(0, int(bx)):int(bx + bw)].mean(axis=2)
        if face.size == 0:
            continue
        left, right = face[:, :face.shape[1] // 2].mean(), face[:, face.shape[1] // 2:].mean()
        light = float(np.clip(0.4 + 0.8 * face.mean(), 0.5, 1.0))
        slope = float(np.clip((right - left) / (right + left + 1e-6), -0.3, 0.3))
        # Straps from the mask's upper and lower corners to each ear.
        strap_colour = colour * 0.9 * light
        for side in (-1, 1):
            for corner, ear in (((cx + side * 0.97 * half, top_edge(0.97) + 0.02 * bh), (0.60, 0.50)),
                                ((cx + side * 0.80 * half, by + 0.90 * bh), (0.58, 0.64))):
                ear = (cx + side * ear[0] * bw, by + ear[1] * bh)
                cover = segment_cover(patch.shape, corner, ear, max(0.7, 0.015 * bw))
                if cover is not None:
                    c, rows, cols = cover
                    patch[rows, cols] = patch[rows, cols] * (1 - c[..., None]) + strap_colour * c[..., None]
        y0, y1 = max(0, int(top_edge(0) - 1)), min(patch.shape[0], int(mid + low + 2))
        x0, x1 = max(0, int(cx - half - 1)), min(patch.shape[1], int(cx + half + 2))
        if y1 <= y0 or x1 <= x0:
            continue
        yy, xx = np.mgrid[y0:y1, x0:x1] + 0.5
        # Narrower towards the chin.
        u = (xx - cx) / (half * (1 - 0.12 * np.clip((yy - top_edge(0)) / (mid - top_edge(0)), 0, 1)))
        top = top_edge(np.clip(u, -1, 1))
        round_edge = np.sqrt(u * u + (np.maximum(0, yy - mid) / low) ** 2)
        cover = np.minimum(np.clip(yy - top + 0.5, 0, 1), np.clip((1 - round_edge) * min(half, low) + 0.5, 0, 1))
        across = np.sqrt(np.clip(1 - u * u, 0, 1))
        shade = (0.78 + 0.22 * across) * (1 - 0.1 * np.clip((yy - top) / (mid + low - top_edge(0)), 0, 1))
        shade *= light * (1 + slope * np.clip(u, -1, 1) * 0.5)
        if cloth:
            shade *= 1 + rng.normal(0, 0.04, shade.shape)
        else:
            # Three pleats across, and the bound top edge.
            for pleat in (0.66, 0.76, 0.86):
                offset = yy - (top + (pleat - 0.52) * bh)
                shade *= 1 - 0.10 * np.exp(-(offset / (0.02 * bh + 0.5)) ** 2) + 0.04 * np.exp(
                    -((offset + 0.04 * bh) / (0.03 * bh + 0.5)) ** 2)
            shade *= 1 - 0.06 * (yy - top < 0.04 * bh)
        tone = colour * shade[..., None] + 0.05 * across[..., None]
        region = patch[y0:y1, x0:x1]
        patch[y0:y1, x0:x1] = region * (1 - cover[..., None]) + tone * cover[..., None]
    return np.clip(patch, 0, 1), alpha, boxes


def squeezed(patch, alpha, boxes, width=0.6, skew=0.45):
    """The patch squeezed to `width` of its width, and more on one side (picked
    at random) than on the other, so that the face sits off the head's centre:
    a rough stand-in for a head turned three-quarters, not a real profile.
    Boxes move with it."""
    h, w = alpha.shape
    size = (max(2, round(w * width)), h)
    patch = resized(patch, size)
    alpha = np.asarray(Image.fromarray((alpha * 255).astype(np.uint8)).resize(size, Image.BILINEAR)) / 255.0
    # Output column t (0..1) shows input column t + skew * t * (1 - t).
    t = (np.arange(size[0]) + 0.5) / size[0]
    source = np.clip((t + skew * t * (1 - t)) * size[0] - 0.5, 0, size[0] - 1)
    first = np.minimum(source.astype(int), size[0] - 2)
    frac = (source - first)[None, :]
    patch = patch[:, first] * (1 - frac[..., None]) + patch[:, first + 1] * frac[..., None]
    alpha = alpha[:, first] * (1 - frac) + alpha[:, first + 1] * frac

    def moved(x):
        s = x * width / size[0]  # the input column, 0..1 of the squeezed width
        return (1 + skew - np.sqrt((1 + skew) ** 2 - 4 * skew * np.clip(s, 0, 1))) / (2 * skew) * size[0]

    boxes = [(moved(bx), by, moved(bx + bw) - moved(bx), bh) for bx, by, bw, bh in boxes]
    if rng.integers(2):
        patch, alpha = patch[:, ::-1], alpha[:, ::-1]
        boxes = [(size[0] - bx - bw, by, bw, bh) for bx, by, bw, bh in boxes]
    return patch, alpha, boxes


def paste(canvas, patch, alpha, left, top):
    h, w = alpha.shape
    x0, y0 = max(0, left), max(0, top)
    x1, y1 = min(canvas.shape[1], left + w), min(canvas.shape[0], top + h)
    if x1 <= x0 or y1 <= y0:
        return
    a = alpha[y0 - top:y1 - top, x0 - left:x1 - left, None]
    canvas[y0:y1, x0:x1] = canvas[y0:y1, x0:x1] * (1 - a) + patch[y0 - top:y1 - top, x0 - left:x1 - left] * a


def place(canvas, patch, alpha, boxes, centre):
    """Pastes the patch with its first face centred on `centre`; returns the
    faces' boxes in the frame (the parts inside it)."""
    bx, by, bw, bh = boxes[0]
    left = int(round(centre[0] - bx - bw / 2))
    top = int(round(centre[1] - by - bh / 2))
    paste(canvas, patch, alpha, left, top)
    placed = []
    for bx, by, bw, bh in boxes:
        x0, y0 = max(0.0, left + bx), max(0.0, top + by)
        x1, y1 = min(float(canvas.shape[1]), left + bx + bw), min(float(canvas.shape[0]), top + by + bh)
        if x1 > x0 and y1 > y0:
            placed.append((x0, y0, x1 - x0, y1 - y0))
    return placed


def grid_centres(count, face_width):
    cols = int(np.ceil(np.sqrt(count * WIDTH / HEIGHT)))
    rows = int(np.ceil(count / cols))
    centres = []
    for i in range(count):
        r, c = divmod(i, cols)
        cx = (c + 0.5) * WIDTH / cols + rng.uniform(-0.15, 0.15) * WIDTH / cols
        cy = (r + 0.5) * HEIGHT / rows + rng.uniform(-0.15, 0.15) * HEIGHT / rows
        margin = face_width
        centres.append((float(np.clip(cx, margin, WIDTH - margin)), float(np.clip(cy, margin, HEIGHT - margin))))
    return centres


# --- photos without faces -----------------------------------------------------

def raccoon():
    """scipy's raccoon, as its bundled file holds it (bz2, 8-bit RGB)."""
    import bz2
    with open(os.path.join(SCIPY_MISC, "face.dat"), "rb") as f:
        return np.frombuffer(bz2.decompress(f.read()), np.uint8).reshape(768, 1024, 3)


def faceless_photos():
    """(name, kind, image) of every photo without a face that the set uses."""
    photos = []

    def add(name, kind, image):
        if image is not None and min(image.shape[:2]) >= 64:
            photos.append((name, kind, as_float(image)))

    for name in ("brick", "grass", "gravel"):
        add(name, "texture", getattr(data, name)())
    add("coins", "texture", data.coins())
    add("moon", "texture", data.moon())
    add("cell", "texture", data.cell())
    add("ihc", "texture", data.immunohistochemistry())
    add("retina", "texture", data.retina())
    add("microaneurysms", "texture", data.microaneurysms())
    add("hubble", "scene", data.hubble_deep_field())
    add("cat", "animal", data.chelsea())
    add("horse", "object", data.horse())
    add("coffee", "object", data.coffee())
    add("rocket", "scene", data.rocket())
    add("motorcycle", "object", data.stereo_motorcycle()[0])
    add("clock", "object", data.clock())
    add("color", "object", data.colorwheel())
    add("page", "object", data.page())
    add("raccoon", "animal", raccoon())
    dogs = load(os.path.join(DLIB_FACES, "dogs.jpg"))
    dogs[440:570, 0:220] = dogs[440:570, 0:220].mean(axis=(0, 1))  # a printed human face lies there
    add("dogs", "animal", dogs)
    opencv = {
        "baboon": "animal", "HappyFish": "animal", "squirrel_cls": "animal", "butterfly": "animal",
        "apple": "object", "orange": "object", "fruits": "object", "smarties": "object", "stuff": "object",
        "board": "object", "box_in_scene": "object", "blox": "object", "ela_original": "object",
        "pca_test1": "object", "chicky_512": "object", "rubberwhale1": "object", "aloeL": "object",
        "building": "scene", "aero1": "scene", "aero3": "scene", "home": "scene", "graf1": "scene",
        "graf3": "scene", "leuvenA": "scene", "starry_night": "texture", "text_defocus": "object",
        "sudoku": "object", "notes": "object", "licenseplate_motion": "object",
    }
    for name, kind in opencv.items():
        for ext in ("jpg", "png"):
            path = os.path.join(OPENCV_DATA, "data", "%s.%s" % (name, ext))
            if os.path.exists(path):
                add(name, kind, load(path))
    for path in sorted(glob.glob(os.path.join(OPENCV_DATA, "hfs/data/*.jpg"))):
        add("hfs-" + os.path.basename(path)[:-4], "animal", load(path))
    # People walk through two of the street scenes: their heads are filled
    # out like the printed face among the dogs (rows, columns).
    passers_by = {"scenetext01": (slice(375, 440), slice(750, 800)), "scenetext03": (slice(895, 935), slice(440, 472))}
    for path in sorted(glob.glob(os.path.join(OPENCV_DATA, "text/scenetext0*.jpg"))):
        name = os.path.basename(path)[:-4]
        scene = load(path)
        if name in passers_by:
            rows, cols = passers_by[name]
            scene[rows, cols] = scene[rows, cols].mean(axis=(0, 1))
        add(name, "scene", scene)
    add("plant", "object", load(os.path.join(OPENCV_DATA, "alphamat/input_images/plant.jpg")))
    for name in ("budapest", "boat", "sagrada_familia_input", "temple_input", "space_shuttle", "black_car"):
        path = os.path.join(OPENCV_HTML, name + ".jpg")
        if os.path.exists(path):
            add(name, "scene", load(path))
    for path in sorted(glob.glob("/usr/share/backgrounds/mate/nature/*.jpg")):
        add("mate-" + os.path.basename(path)[:-4], "scene", load(path))
    for path in ("/usr/share/backgrounds/mate/abstract/Elephants.jpg",):
        if os.path.exists(path):
            add("mate-Elephants", "animal", load(path))
    for path in sorted(glob.glob("/usr/share/backgrounds/gnome/*-l.webp")):
        add("gnome-" + os.path.basename(path)[:-5], "texture", load(path))
    return photos


def recompressed(image, quality):
    buffer = bytes_io.BytesIO()
    pil(image).save(buffer, "JPEG", quality=quality)
    return as_float(Image.open(buffer).convert("RGB"))


def variant(image, which):
    """The photo as it is, enlarged, tiled or recompressed, filling the frame."""
    h, w = image.shape[:2]
    if which == "plain":
        return cover(image)
    if which == "enlarged":
        # A third of the photo from somewhere in it: coarse texture at the network's scale.
        ch, cw = max(32, h // 3), max(32, w // 3)
        top, left = int(rng.integers(0, h - ch + 1)), int(rng.integers(0, w - cw + 1))
        return cover(image[top:top + ch, left:left + cw])
    if which == "tiled":
        # Every other copy mirrored: fine texture repeated over the frame.
        tile = cover(image, (WIDTH // 3, HEIGHT // 2))
        row = np.hstack([tile, tile[:, ::-1], tile])
        return np.vstack([row, row[::-1]])
    # Shrunk as a web copy, recompressed hard and enlarged back.
    small = recompressed(cover(image, (WIDTH // 4, HEIGHT // 4)), int(rng.integers(15, 40)))
    return resized(small, (WIDTH, HEIGHT))


VARIANTS = ("plain", "enlarged", "tiled", "recompressed")


# --- the images -----------------------------------------------------------------
# Each job makes one image from its own random stream, so that the jobs can
# run in any order, side by side. A job returns the group, the image, the
# faces' boxes, the unit that the split keeps together and the JPEG quality.

FACELESS = []  # (name, kind, image), filled before the jobs run
SIZES = ((1.5, 8, 8), (2, 8, 12), (3, 8, 8), (5, 6, 6), (10, 4, 6), (20, 2, 6), (30, 1, 8))


def backdrop():
    scenes = [image for _, kind, image in FACELESS if kind in ("scene", "texture")]
    return cover(scenes[int(rng.integers(len(scenes)))]).copy()


def next_patch(face, face_width, tight=False, solo=False):
    if tight:
        return tight_patch(face, face_width)
    # Sources no larger than the face keep their detail: large faces come
    # from the large portraits, small ones from any head, group photos' too.
    heads = [h for h in SMALL_HEADS if h.face[2] * 1.6 >= face_width] or LARGE_HEADS
    return head_patch(heads[face % len(heads)], face_width, mirror=bool(face % 2), solo=solo)


def faces_image(first_face, group, percent, count, roll=0.0, light=None, tight=False, alter=None):
    """`alter` (masked, squeezed) changes each patch before it is lit and rolled."""
    canvas = backdrop()
    face_width = LONG * percent / 100
    boxes = []
    for i, centre in enumerate(grid_centres(count, face_width)):
        patch, alpha, faces = next_patch(first_face + i, face_width, tight)
        if alter:
            patch, alpha, faces = alter(patch, alpha, faces)
        if light == "backlit":
            patch = 0.35 * patch ** 1.3
        if roll:
            patch, alpha, faces = turned(patch, alpha, faces, roll if i % 2 == 0 else -roll)
        boxes += place(canvas, patch, alpha, faces, centre)
    if light == "dark":
        canvas = 0.3 * canvas ** 1.6
    elif light == "backlit":
        canvas = 0.55 + 0.45 * canvas
    return group, canvas, boxes, None, 90


def cut_image(first_face, cut, n):
    """A face at each side of the frame, `cut` percent of its width outside."""
    canvas = backdrop()
    face_width = LONG * (0.04 if n % 2 == 0 else 0.08)
    boxes = []
    for side in range(4):
        patch, alpha, faces = next_patch(first_face + side, face_width, solo=True)
        bw, bh = faces[0][2], faces[0][3]
        off = 0.5 - cut / 100.0
        centre = ((bw * off, HEIGHT * 0.3), (WIDTH - bw * off, HEIGHT * 0.7),
                  (WIDTH * 0.3, bh * off), (WIDTH * 0.7, HEIGHT - bh * off))[side]
        boxes += place(canvas, patch, alpha, faces, centre)
    return "cut %d%%" % cut, canvas, boxes, None, 90


def group_photo(index, mirror):
    """A real group photo, enlarged to the frame as it is, or mirrored."""
    file, image, faces = GROUP_PHOTOS[index]
    h, w = image.shape[:2]
    scale = LONG / max(h, w)
    photo = resized(image[:, ::-1] if mirror else image, (round(w * scale), round(h * scale)))
    boxes = [((w - x - bw) if mirror else x, y, bw, bh) for x, y, bw, bh in faces]
    return "group photo", photo, [tuple(v * scale for v in b) for b in boxes], None, 90


def faceless_image(index, which):
    name, kind, image = FACELESS[index]
    return "no face: %s" % kind, variant(image, which), [], name, int(rng.integers(75, 95))


def jobs():
    listed = []
    face = 0

    def faces(*args, **kwargs):
        nonlocal face
        listed.append((faces_image, (face,) + args, kwargs))
        face += 16

    for percent, per_image, images in SIZES:
        for _ in range(images):
            faces("head %g%%" % percent, percent, per_image)
    for roll, images in ((15, 6), (30, 6), (45, 10)):
        for n in range(images):
            faces("roll %d" % roll, 4 if n % 2 else 6, 5, roll=roll)
    for n in range(6):
        faces("dark", 3 if n % 2 else 5, 5, light="dark")
        faces("backlit", 3 if n % 2 else 5, 4, light="backlit")
    for cut, images in ((10, 6), (25, 10)):
        for n in range(images):
            listed.append((cut_image, (face, cut, n), {}))
            face += 16
    for index in range(len(GROUP_PHOTOS)):
        for mirror in (False, True):
            listed.append((group_photo, (index, mirror), {}))
    for n in range(8):
        faces("tight crop", (2, 3, 5)[n % 3], 8, tight=True)
    for index in range(len(FACELESS)):
        for which in VARIANTS:
            listed.append((faceless_image, (index, which), {}))
    # Heads rolled past 45 degrees and faces cut by 40% at every edge, last,
    # so that the images above keep their random streams and halves.
    for roll in (60, 90):
        for n in range(6):
            faces("roll %d" % roll, 4 if n % 2 else 6, 5, roll=roll)
    for n in range(6):
        listed.append((cut_image, (face, 40, n), {}))
        face += 16
    # Masked heads (a third of them rolled) and squeezed, turned-like heads, after
    # those, so that those too keep theirs.
    for n in range(10):
        faces("masked", 5, 4 + n % 3, roll=15 if n % 3 == 2 else 0, alter=masked)
    for n in range(6):
        faces("masked", 3 if n % 2 else 2, 6, roll=15 if n % 3 == 2 else 0, alter=masked)
    for n in range(8):
        faces("turned", 4 if n % 2 else 6, 5, alter=squeezed)
    return listed


def run_job(job):
    """Makes and writes image `index`; returns its name, split unit and label fields."""
    global rng
    index, out, seed, (make, args, kwargs) = job
    rng = np.random.default_rng([seed, index])
    group, canvas, boxes, unit, quality = make(*args, **kwargs)
    name = "%04d-%s.jpg" % (index, group.replace(" ", "-").replace(":", "").replace("%", "pc"))
    grain = rng.normal(0, 3 / 255.0, canvas.shape)
    pil(canvas + grain).save(os.path.join(out, name), "JPEG", quality=quality)
    fields = [group, "%d,%d" % (canvas.shape[1], canvas.shape[0])] + ["%.1f,%.1f,%.1f,%.1f" % b for b in boxes]
    return name, unit or name, fields


def write_labels(out, entries):
    """Each group is split in two by SPLIT_SEED: its units (an image, or
    every copy of one faceless photo) shuffled, then dealt to the report and
    the tuning half in turns."""
    split = np.random.default_rng(SPLIT_SEED)
    units = {}
    for _, unit, fields in entries:
        units.setdefault(fields[0], [])
        if unit not in units[fields[0]]:
            units[fields[0]].append(unit)
    half = {}
    for members in units.values():
        for turn, index in enumerate(split.permutation(len(members))):
            half[members[index]] = ("report", "tuning")[turn % 2]
    with open(os.path.join(out, "labels.tsv"), "w") as f:
        f.write("".join("\t".join([name, half[unit]] + fields) + "\n" for name, unit, fields in entries))
    heads = ["head %g%%" % p for p, _, _ in SIZES]
    summaries = [
        ("heads >= 2%", [g for g in heads if g != "head 1.5%"] + ["group photo"]),
        ("all heads", heads + ["roll %d" % r for r in (15, 30, 45, 60, 90)] +
         ["dark", "backlit", "cut 10%", "cut 25%", "cut 40%", "group photo"]),
        ("masked, turned", ["masked", "turned"]),
        ("no face", ["no face: %s" % k for k in ("texture", "animal", "object", "scene")]),
    ]
    with open(os.path.join(out, "summaries.tsv"), "w") as f:
        f.write("".join("%s\t%s\n" % (name, "\t".join(groups)) for name, groups in summaries))


def labels_focus(boxes, width, height):
    """The header's rule on the labels: the area-weighted centre of the
    boxes of at least 0.15 of the largest area."""
    if not boxes:
        return "-"
    largest = max(w * h for _, _, w, h in boxes)
    kept = [(x + w / 2, y + h / 2, w * h) for x, y, w, h in boxes if w * h >= 0.15 * largest]
    total = sum(a for _, _, a in kept)
    return "%.4f,%.4f" % (sum(cx * a for cx, _, a in kept) / total / width,
                          sum(cy * a for _, cy, a in kept) / total / height)


def write_photo_list(photos, list_file):
    import json
    meta = json.load(open(os.path.join(photos, "meta.json")))
    labels = json.load(open(os.path.join(photos, "labels.json")))
    ignore = json.load(open(os.path.join(photos, "ignore.json")))
    units = {}
    for name in sorted(meta):
        tags = meta[name]["tags"].split(",")
        kind = next((k for k in PHOTO_KINDS if k in tags), tags[0]) if meta[name]["kind"] == "face" else \
            "none: " + tags[0]
        units.setdefault(kind, []).append(name)
    # The turns run on from kind to kind, so that kinds of one photo each
    # fall to both halves alike.
    split = np.random.default_rng(PHOTO_SPLIT_SEED)
    half = {}
    turn = 0
    for kind in sorted(units):
        members = units[kind]
        for index in split.permutation(len(members)):
            half[members[index]] = ("report", "tuning")[turn % 2]
            turn += 1
    lines = []
    for name in sorted(meta):
        m = meta[name]
        kinds = m["tags"] if m["kind"] == "face" else "none"
        ignored = sum(region[4] for region in ignore.get(name, []))
        lines.append("\t".join([os.path.abspath(os.path.join(photos, "images", name)), half[name], kinds,
                                str(len(labels[name])), str(ignored), labels_focus(labels[name], m["w"], m["h"])]))
    with open(list_file, "w") as f:
        f.write("".join(line + "\n" for line in lines))


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--photos":
        write_photo_list(sys.argv[2], sys.argv[3])
        return
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    out = sys.argv[1]
    seed = int(sys.argv[2]) if len(sys.argv) == 3 else 12
    os.makedirs(out, exist_ok=True)
    FACELESS.extend(faceless_photos())
    # Forked workers share the loaded photos; a few, on a machine others use too.
    work = [(index, out, seed, job) for index, job in enumerate(jobs())]
    with multiprocessing.get_context("fork").Pool(min(4, os.cpu_count() or 1)) as pool:
        entries = pool.map(run_job, work, chunksize=4)
    write_labels(out, entries)


if __name__ == "__main__":
    main()
