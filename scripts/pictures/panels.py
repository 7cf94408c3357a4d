"""Backgrounds: the dialog banner and the table header brush."""

import math
import random

from canvas import Canvas, mix

DEEP = "#2A0B63"
BRAND = "#551AA5"
VIOLET = "#6B2BE0"
LILAC = "#B99AF5"


def network_motif(c, box, seed, colour, node_colour, count=26, link=150):
    """Scattered nodes joined to their near neighbours: a faint network."""
    x0, y0, x1, y1 = box
    rng = random.Random(seed)
    nodes = [(rng.uniform(x0, x1), rng.uniform(y0, y1), rng.uniform(2.5, 5.5)) for _ in range(count)]
    for i, (ax, ay, _) in enumerate(nodes):
        for bx, by, _ in nodes[i + 1:]:
            if math.hypot(ax - bx, ay - by) < link:
                c.line([(ax, ay), (bx, by)], colour, 1.6)
    for x, y, r in nodes:
        c.circle(x, y, r, fill=node_colour)


def default_banner():
    # The whole background of a dialog box: a band across the top with a
    # faint network, a thin light rule under it, white below.
    w, h = 1024, 672
    band = 132
    c = Canvas(w, h, "#FFFFFF")
    c.horizontal_gradient((0, 0, w, band), DEEP, VIOLET)
    c.vertical_gradient((0, band - 40, w, band), "#00000000", "#1A054022")
    network_motif(c, (-40, -30, w + 40, band + 20), 7, "#FFFFFF2E", "#FFFFFF66")
    c.rect((0, band, w, band + 5), fill=LILAC)
    c.rect((0, band + 5, w, band + 8), fill="#EDE4FD")
    # A soft echo of the band at the foot of the box.
    c.vertical_gradient((0, h - 90, w, h), "#FFFFFF00", "#F3EEFC")
    network_motif(c, (w - 330, h - 120, w + 20, h + 10), 11, "#6B2BE012", "#6B2BE022", count=12, link=120)
    c.rect((0, h - 6, w, h), fill=mix(LILAC, "#FFFFFF", 0.35))
    return c


def top_brush():
    # The ground of a table: a dark band of the interface's panels under a
    # lighter rule, fading out at both ends. Textured quads are not tinted,
    # so the band itself is dark enough for the cells' light text.
    w, h = 512, 64
    c = Canvas(w, h)
    c.vertical_gradient((0, 0, w, h), "#1E2546FF", "#12162CFF", radius=14)
    c.rect((0, 0, w, 6), fill="#4A3F8C", radius=3)
    fade = 48
    img = c.image
    # Fade both ends by scaling the alpha channel.
    alpha = img.getchannel("A")
    scale = c._s(fade)
    width = img.size[0]
    pixels = alpha.load()
    for x in range(width):
        t = min(1.0, x / scale, (width - 1 - x) / scale)
        for y in range(img.size[1]):
            pixels[x, y] = round(pixels[x, y] * t)
    img.putalpha(alpha)
    return c


PICTURES = {
    "images/modal/default_banner.png": default_banner,
    "images/ui/top_brush.png": top_brush,
}
