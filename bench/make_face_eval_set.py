#!/usr/bin/python3
"""Writes the face search's evaluation set: faces from Debian's scikit-image
data (the astronaut and the faces of lfw_subset) pasted onto large photos at
known sizes, rolls and cuts by the frame, darkened photos, and photos with no
face (a cat, textures, objects).

usage: make_face_eval_set.py OUTDIR [SEED]
SEED (12 unless given) picks the faces' places, lighting and backgrounds' noise;
another seed gives a second set to check that a tuning holds on images it was
not tuned on.
Writes OUTDIR/*.jpg and OUTDIR/labels.tsv with one line per image:
  file  group  width,height  then left,top,width,height per face (pixels, origin top-left,
  the part inside the frame); no boxes for an image without faces.
"""
import os
import sys

import numpy as np
from skimage import data, io, transform, color, filters

WIDTH, HEIGHT = 3000, 2000
LONG = max(WIDTH, HEIGHT)
rng = np.random.default_rng(int(sys.argv[2]) if len(sys.argv) == 3 else 12)

DATA = os.path.dirname(data.__file__)
LFW = np.load(os.path.join(DATA, "lfw_subset.npy"))[:100]  # the first 100 are faces
ASTRONAUT = data.astronaut()[25:225, 135:315] / 255.0  # face at (40, 45) 100x120 in the crop


def rgb(image):
    image = np.asarray(image, dtype=np.float64)
    if image.max() > 1.0:
        image = image / 255.0
    if image.ndim == 2:
        image = np.stack([image] * 3, axis=-1)
    return image[..., :3]


BACKGROUNDS = [rgb(data.coffee()), rgb(data.rocket()), rgb(data.brick()), rgb(data.grass()), rgb(data.gravel()),
               rgb(data.hubble_deep_field())]
NO_FACE = {"cat": rgb(data.chelsea()), "coffee": rgb(data.coffee()), "rocket": rgb(data.rocket()),
           "brick": rgb(data.brick()), "grass": rgb(data.grass()), "gravel": rgb(data.gravel()),
           "horse": rgb(data.horse()), "hubble": rgb(data.hubble_deep_field()), "coins": rgb(data.coins()),
           "motorcycle": rgb(data.stereo_motorcycle()[0]), "cat-small": rgb(data.chelsea())}


def background(index):
    photo = BACKGROUNDS[index % len(BACKGROUNDS)]
    canvas = transform.resize(photo, (HEIGHT, WIDTH), order=1, anti_aliasing=False)
    return canvas


def face_patch(index, face_width):
    """A face patch with a soft alpha edge, and the face's box in it.

    The lfw_subset faces are 25 px: they are used up to about four times
    their size, larger faces are the astronaut's, mirrored and lit in turns."""
    if face_width > 100 or index % 5 == 4:
        patch, box = ASTRONAUT, (45, 40, 100, 120)
        if index % 2:
            patch, box = patch[:, ::-1], (patch.shape[1] - 145, 40, 100, 120)
        patch = patch ** (0.7 + 0.15 * (index % 5))
    else:
        patch = rgb(LFW[index % 100])
        box = (2, 1, 21, 24)  # lfw_subset crops are the face, a pixel or two of margin
    scale = face_width / box[2]
    out_h = max(2, round(patch.shape[0] * scale))
    out_w = max(2, round(patch.shape[1] * scale))
    patch = transform.resize(patch, (out_h, out_w), order=3, anti_aliasing=scale < 1)
    # Alpha falls off over the outer tenth, so that no hard square edge shows.
    yy, xx = np.mgrid[0:out_h, 0:out_w]
    edge = np.minimum.reduce([xx + 0.5, yy + 0.5, out_w - xx - 0.5, out_h - yy - 0.5]) / (0.1 * min(out_h, out_w))
    alpha = np.clip(edge, 0, 1)
    return np.clip(patch, 0, 1), alpha, tuple(v * scale for v in box)


def paste(canvas, patch, alpha, left, top):
    h, w = alpha.shape
    x0, y0 = max(0, left), max(0, top)
    x1, y1 = min(canvas.shape[1], left + w), min(canvas.shape[0], top + h)
    if x1 <= x0 or y1 <= y0:
        return
    a = alpha[y0 - top:y1 - top, x0 - left:x1 - left, None]
    canvas[y0:y1, x0:x1] = canvas[y0:y1, x0:x1] * (1 - a) + patch[y0 - top:y1 - top, x0 - left:x1 - left] * a


def place(canvas, index, face_width, centre, roll=0.0):
    """Pastes face `index` with its box centred on `centre`; returns the box in the frame."""
    patch, alpha, (bx, by, bw, bh) = face_patch(index, face_width)
    face_cx, face_cy = bx + bw / 2, by + bh / 2
    if roll:
        # Turned about the face's centre; the box is the turned face's bounding box.
        h, w = alpha.shape
        pad = int(max(h, w))
        big = np.zeros((h + 2 * pad, w + 2 * pad, 3))
        big_alpha = np.zeros((h + 2 * pad, w + 2 * pad))
        big[pad:pad + h, pad:pad + w] = patch
        big_alpha[pad:pad + h, pad:pad + w] = alpha
        c = (face_cx + pad, face_cy + pad)
        patch = transform.rotate(big, roll, center=c, order=1)
        alpha = transform.rotate(big_alpha, roll, center=c, order=1)
        face_cx, face_cy = c
        t = np.radians(abs(roll))
        bw, bh = bw * np.cos(t) + bh * np.sin(t) * 0.5, bh * np.cos(t) + bw * np.sin(t) * 0.5
    left = int(round(centre[0] - face_cx))
    top = int(round(centre[1] - face_cy))
    paste(canvas, patch, alpha, left, top)
    x, y = centre[0] - bw / 2, centre[1] - bh / 2
    x0, y0 = max(0.0, x), max(0.0, y)
    x1, y1 = min(float(WIDTH), x + bw), min(float(HEIGHT), y + bh)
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


def save(out, name, canvas, group, boxes, lines):
    grain = rng.normal(0, 3 / 255.0, canvas.shape)
    io.imsave(os.path.join(out, name), (np.clip(canvas + grain, 0, 1) * 255).astype(np.uint8), quality=90,
              check_contrast=False)
    fields = [name, group, "%d,%d" % (canvas.shape[1], canvas.shape[0])] + ["%.1f,%.1f,%.1f,%.1f" % b for b in boxes]
    lines.append("\t".join(fields))


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    lines = []
    face = 0
    image = 0

    def faces_image(group, face_width, count, roll=0.0, darken=False):
        nonlocal face, image
        canvas = background(image)
        boxes = []
        for i, centre in enumerate(grid_centres(count, face_width)):
            r = roll if i % 2 == 0 else -roll
            boxes.append(place(canvas, face, face_width, centre, r))
            face += 1
        if darken:
            canvas = 0.3 * canvas ** 1.6
        save(out, "%s-%02d.jpg" % (group, image), canvas, group, boxes, lines)
        image += 1

    # Upright faces by size: percent of the long edge, faces per image, images.
    for percent, per_image, images in ((1.5, 10, 2), (2, 10, 2), (3, 10, 2), (5, 6, 3), (10, 4, 5), (30, 1, 10)):
        for _ in range(images):
            faces_image("size-%g%%" % percent, LONG * percent / 100, per_image)
    for roll in (15, 30, 45):
        for _ in range(3):
            faces_image("roll-%d" % roll, LONG * 0.05, 6, roll=roll)
    for _ in range(3):
        faces_image("dark", LONG * 0.05, 6, darken=True)
    # Cut by the frame: a face at each side, that share of its width outside.
    for cut in (10, 25):
        for n in range(5):
            canvas = background(image)
            boxes = []
            face_width = LONG * (0.05 if n % 2 == 0 else 0.10)
            _, _, (bx, by, bw, bh) = face_patch(face, face_width)
            off = (0.5 - cut / 100.0)
            for side, centre in enumerate(((bw * off, HEIGHT * 0.3), (WIDTH - bw * off, HEIGHT * 0.7),
                                           (WIDTH * 0.3, bh * off), (WIDTH * 0.7, HEIGHT - bh * off))):
                boxes.append(place(canvas, face, face_width, centre))
                face += 1
            save(out, "cut-%d-%02d.jpg" % (cut, image), canvas, "cut-%d%%" % cut, boxes, lines)
            image += 1
    for name, photo in NO_FACE.items():
        size = (HEIGHT, WIDTH) if name != "cat-small" else photo.shape[:2]
        canvas = transform.resize(photo, size, order=1, anti_aliasing=False)
        save(out, "none-%s.jpg" % name, canvas, "no face", [], lines)
    with open(os.path.join(out, "labels.tsv"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
