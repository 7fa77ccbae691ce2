#!/usr/bin/python3
"""Writes the face search's evaluation set from photos that Debian's packages
install: faces with their head, hair and shoulders pasted onto scenes and
textures at known sizes, rolls and cuts by the frame, dark and backlit; real
group photos; the tight face crops of lfw_subset as one group of their own;
and at least 300 photos without a face (textures, animals, objects,
landscapes, each also enlarged, tiled and recompressed).

usage: make_face_eval_set.py OUTDIR [SEED]
SEED (12 unless given) picks the faces' places, lighting and noise. The split
into a tuning half and a report half uses a seed of its own that never
changes: images without faces are split by the photo they come from, so that
no texture of the report half was seen while tuning.

Writes OUTDIR/*.jpg, and OUTDIR/labels.tsv with one line per image:
  file  half  group  width,height  then left,top,width,height per face
  (pixels, origin top-left, the part inside the frame; none without faces)
and OUTDIR/summaries.tsv: a summary's name, then the groups it adds up.

Sources (Debian packages): python3-skimage (astronaut, lfw_subset, textures,
animals, objects), python-matplotlib-data (a portrait), opencv-doc (a
portrait, objects, scenes), libdlib19.1's example faces (labelled group
photos, a photo of dogs), python3-scipy (a raccoon), mate-backgrounds and
gnome-backgrounds (landscapes, flowers, wood, abstract wallpapers).
"""
import glob
import io as bytes_io
import os
import sys
import xml.etree.ElementTree as ElementTree

import numpy as np
from PIL import Image, ImageOps
from skimage import data

WIDTH, HEIGHT = 3000, 2000
LONG = max(WIDTH, HEIGHT)
SPLIT_SEED = 2126
rng = np.random.default_rng(int(sys.argv[2]) if len(sys.argv) == 3 else 12)

SKIMAGE = os.path.dirname(data.__file__)
OPENCV_DATA = "/usr/share/doc/opencv-doc/examples"
OPENCV_HTML = "/usr/share/doc/opencv-doc/opencv4/html"
DLIB_FACES = "/usr/share/doc/libdlib19.1/examples/faces"
MATPLOTLIB = "/usr/share/matplotlib/mpl-data/sample_data"
SCIPY_MISC = "/usr/lib/python3/dist-packages/scipy/misc"


def as_float(image):
    image = np.asarray(image)
    if image.ndim == 2:
        image = np.stack([image] * 3, axis=-1)
    image = image[..., :3].astype(np.float64)
    return image / 255.0 if image.max() > 1.0 else image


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
    """A photo and one face in it (left, top, width, height, brows to chin)."""

    def __init__(self, name, image, face):
        self.name, self.image, self.face = name, image, face


def dlib_faces():
    """The labelled photos of dlib's examples: (file, image, boxes)."""
    photos = []
    for labels in ("training.xml", "testing.xml"):
        for node in ElementTree.parse(os.path.join(DLIB_FACES, labels)).getroot().iter("image"):
            boxes = [tuple(int(b.get(k)) for k in ("left", "top", "width", "height"))
                     for b in node.iter("box") if b.get("ignore") != "1"]
            photos.append((node.get("file"), load(os.path.join(DLIB_FACES, node.get("file"))), boxes))
    return photos


GROUP_PHOTOS = dlib_faces()
LARGE_HEADS = [
    Head("astronaut", as_float(data.astronaut()), (180, 65, 100, 120)),
    Head("portrait", load(os.path.join(MATPLOTLIB, "grace_hopper.jpg")), (175, 160, 170, 175)),
    Head("man", load(os.path.join(OPENCV_HTML, "face_swapped.jpg")), (110, 90, 115, 120)),
]
SMALL_HEADS = LARGE_HEADS + [Head("%s-%d" % (file, i), image, box)
                             for file, image, boxes in GROUP_PHOTOS for i, box in enumerate(boxes)]
LFW = np.load(os.path.join(SKIMAGE, "lfw_subset.npy"))[:100]  # the first 100 are faces


def head_patch(head, face_width, mirror):
    """The head with hair and shoulders around the face, scaled so that the
    face is `face_width` wide, a soft alpha edge, and the face's box in it."""
    x, y, w, h = head.face
    ih, iw = head.image.shape[:2]
    left, top = max(0, int(x - 0.9 * w)), max(0, int(y - 0.8 * h))
    right, bottom = min(iw, int(x + 1.9 * w)), min(ih, int(y + 2.4 * h))
    patch = head.image[top:bottom, left:right]
    box = (x - left, y - top, w, h)
    if mirror:
        patch = patch[:, ::-1]
        box = (patch.shape[1] - box[0] - w, box[1], w, h)
    scale = face_width / w
    size = (max(2, round(patch.shape[1] * scale)), max(2, round(patch.shape[0] * scale)))
    patch = resized(patch, size)
    return patch, feathered(size), tuple(v * scale for v in box)


def tight_patch(index, face_width):
    """lfw_subset's crop: the face, a pixel or two of margin, no hair."""
    patch = as_float(LFW[index % len(LFW)])
    scale = face_width / 21
    size = (max(2, round(25 * scale)), max(2, round(25 * scale)))
    return resized(patch, size), feathered(size), (2 * scale, 1 * scale, 21 * scale, 24 * scale)


def feathered(size):
    """Alpha that falls off over the outer tenth, so that no hard edge shows."""
    w, h = size
    yy, xx = np.mgrid[0:h, 0:w]
    edge = np.minimum.reduce([xx + 0.5, yy + 0.5, w - xx - 0.5, h - yy - 0.5]) / (0.1 * min(w, h))
    return np.clip(edge, 0, 1)


def turned(patch, alpha, box, roll):
    """The patch turned by `roll` degrees about the face's centre; the box
    becomes the turned face's box as the network draws it."""
    h, w = alpha.shape
    cx, cy = box[0] + box[2] / 2, box[1] + box[3] / 2
    pad = int(max(h, w))
    big = np.zeros((h + 2 * pad, w + 2 * pad, 4))
    big[pad:pad + h, pad:pad + w, :3] = patch
    big[pad:pad + h, pad:pad + w, 3] = alpha
    image = Image.fromarray((big * 255).astype(np.uint8), "RGBA")
    image = image.rotate(roll, resample=Image.BICUBIC, center=(cx + pad, cy + pad))
    out = np.asarray(image).astype(np.float64) / 255.0
    t = np.radians(abs(roll))
    bw = box[2] * np.cos(t) + box[3] * np.sin(t) * 0.5
    bh = box[3] * np.cos(t) + box[2] * np.sin(t) * 0.5
    c = (cx + pad, cy + pad)
    return out[..., :3], out[..., 3], (c[0] - bw / 2, c[1] - bh / 2, bw, bh)


def paste(canvas, patch, alpha, left, top):
    h, w = alpha.shape
    x0, y0 = max(0, left), max(0, top)
    x1, y1 = min(canvas.shape[1], left + w), min(canvas.shape[0], top + h)
    if x1 <= x0 or y1 <= y0:
        return
    a = alpha[y0 - top:y1 - top, x0 - left:x1 - left, None]
    canvas[y0:y1, x0:x1] = canvas[y0:y1, x0:x1] * (1 - a) + patch[y0 - top:y1 - top, x0 - left:x1 - left] * a


def place(canvas, patch, alpha, box, centre):
    """Pastes the patch with its face centred on `centre`; returns the face's box inside the frame."""
    bx, by, bw, bh = box
    left = int(round(centre[0] - bx - bw / 2))
    top = int(round(centre[1] - by - bh / 2))
    paste(canvas, patch, alpha, left, top)
    x, y = centre[0] - bw / 2, centre[1] - bh / 2
    x0, y0 = max(0.0, x), max(0.0, y)
    x1, y1 = min(float(canvas.shape[1]), x + bw), min(float(canvas.shape[0]), y + bh)
    return (x0, y0, x1 - x0, y1 - y0)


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
    add("dogs", "animal", load(os.path.join(DLIB_FACES, "dogs.jpg")))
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
    for path in sorted(glob.glob(os.path.join(OPENCV_DATA, "text/scenetext0*.jpg"))):
        add(os.path.basename(path)[:-4], "scene", load(path))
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


def variants(image):
    """The photo as it is, enlarged, tiled and recompressed, each filling the frame."""
    h, w = image.shape[:2]
    yield "plain", cover(image)
    # A third of the photo from somewhere in it, enlarged: coarse texture at the network's scale.
    ch, cw = max(32, h // 3), max(32, w // 3)
    top, left = int(rng.integers(0, h - ch + 1)), int(rng.integers(0, w - cw + 1))
    yield "enlarged", cover(image[top:top + ch, left:left + cw])
    # Tiled, every other copy mirrored: fine texture repeated over the frame.
    tile = cover(image, (WIDTH // 3, HEIGHT // 2))
    row = np.hstack([tile, tile[:, ::-1], tile])
    yield "tiled", np.vstack([row, row[::-1]])
    # Shrunk as a web copy, recompressed hard and enlarged back.
    small = recompressed(cover(image, (WIDTH // 4, HEIGHT // 4)), int(rng.integers(15, 40)))
    yield "recompressed", resized(small, (WIDTH, HEIGHT))


# --- writing --------------------------------------------------------------------

class Writer:
    def __init__(self, out):
        self.out, self.lines, self.count = out, [], 0
        self.split = np.random.default_rng(SPLIT_SEED)

    def half(self):
        return "report" if self.split.random() < 0.5 else "tuning"

    def save(self, group, canvas, boxes, half=None, quality=90):
        name = "%04d-%s.jpg" % (self.count, group.replace(" ", "-").replace("%", "pc"))
        self.count += 1
        grain = rng.normal(0, 3 / 255.0, canvas.shape)
        pil(canvas + grain).save(os.path.join(self.out, name), "JPEG", quality=quality)
        fields = [name, half or self.half(), group, "%d,%d" % (canvas.shape[1], canvas.shape[0])]
        fields += ["%.1f,%.1f,%.1f,%.1f" % b for b in boxes]
        self.lines.append("\t".join(fields))


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    writer = Writer(out)
    faceless = faceless_photos()
    scenes = [image for _, kind, image in faceless if kind in ("scene", "texture")]
    face = 0

    def backdrop():
        return cover(scenes[int(rng.integers(len(scenes)))]).copy()

    def next_patch(face_width, tight=False):
        nonlocal face
        face += 1
        if tight:
            return tight_patch(face, face_width)
        # Sources no larger than the face keep their detail: large faces come
        # from the large portraits, small ones from any head, group photos' too.
        heads = [h for h in SMALL_HEADS if h.face[2] * 1.6 >= face_width] or LARGE_HEADS
        return head_patch(heads[face % len(heads)], face_width, mirror=bool(face % 2))

    def faces_image(group, percent, count, roll=0.0, light=None, tight=False):
        canvas = backdrop()
        face_width = LONG * percent / 100
        boxes = []
        for i, centre in enumerate(grid_centres(count, face_width)):
            patch, alpha, box = next_patch(face_width, tight)
            if light == "backlit":
                patch = 0.35 * patch ** 1.3
            if roll:
                patch, alpha, box = turned(patch, alpha, box, roll if i % 2 == 0 else -roll)
            boxes.append(place(canvas, patch, alpha, box, centre))
        if light == "dark":
            canvas = 0.3 * canvas ** 1.6
        elif light == "backlit":
            canvas = 0.55 + 0.45 * canvas
        writer.save(group, canvas, boxes)

    sizes = ((1.5, 8, 6), (2, 8, 8), (3, 8, 6), (5, 6, 6), (10, 4, 6), (20, 2, 6), (30, 1, 8))
    for percent, per_image, images in sizes:
        for _ in range(images):
            faces_image("head %g%%" % percent, percent, per_image)
    for roll in (15, 30, 45):
        for n in range(6):
            faces_image("roll %d" % roll, 4 if n % 2 else 6, 5, roll=roll)
    for n in range(6):
        faces_image("dark", 3 if n % 2 else 5, 5, light="dark")
        faces_image("backlit", 3 if n % 2 else 5, 4, light="backlit")
    # Cut by the frame: a face at each side, that share of its width outside.
    for cut in (10, 25):
        for n in range(6):
            canvas = backdrop()
            face_width = LONG * (0.04 if n % 2 == 0 else 0.08)
            boxes = []
            for side in range(4):
                patch, alpha, box = next_patch(face_width)
                bw, bh = box[2], box[3]
                off = 0.5 - cut / 100.0
                centre = ((bw * off, HEIGHT * 0.3), (WIDTH - bw * off, HEIGHT * 0.7),
                          (WIDTH * 0.3, bh * off), (WIDTH * 0.7, HEIGHT - bh * off))[side]
                boxes.append(place(canvas, patch, alpha, box, centre))
            writer.save("cut %d%%" % cut, canvas, boxes)
    # Real group photos, enlarged to the frame as they are and mirrored.
    for file, image, faces in GROUP_PHOTOS:
        for mirror in (False, True):
            h, w = image.shape[:2]
            scale = LONG / max(h, w)
            size = (round(w * scale), round(h * scale))
            photo = resized(image[:, ::-1] if mirror else image, size)
            boxes = [((w - x - bw) if mirror else x, y, bw, bh) for x, y, bw, bh in faces]
            writer.save("group photo", photo, [tuple(v * scale for v in b) for b in boxes])
    for n in range(8):
        faces_image("tight crop", (2, 3, 5)[n % 3], 8, tight=True)

    for name, kind, image in faceless:
        half = writer.half()  # every copy of one photo in the same half
        for variant, canvas in variants(image):
            writer.save("no face: %s" % kind, canvas, [], half=half, quality=int(rng.integers(75, 95)))

    with open(os.path.join(out, "labels.tsv"), "w") as f:
        f.write("\n".join(writer.lines) + "\n")
    heads = ["head %g%%" % p for p, _, _ in sizes]
    summaries = [
        ("heads >= 2%", [g for g in heads if g != "head 1.5%"] + ["group photo"]),
        ("all heads", heads + ["roll %d" % r for r in (15, 30, 45)] + ["dark", "backlit", "cut 10%", "cut 25%",
                                                                        "group photo"]),
        ("no face", ["no face: %s" % k for k in ("texture", "animal", "object", "scene")]),
    ]
    with open(os.path.join(out, "summaries.tsv"), "w") as f:
        f.write("".join("%s\t%s\n" % (name, "\t".join(groups)) for name, groups in summaries))


if __name__ == "__main__":
    main()
