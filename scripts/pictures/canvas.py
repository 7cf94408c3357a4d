"""A small drawing surface for the pictures of the resource table.

Shapes are drawn four times larger than the picture and scaled down once at the
end, which gives smooth edges without an anti-aliasing rasteriser. Colours are
"#rrggbb" or "#rrggbbaa" strings; translucent shapes are blended onto what is
already there.
"""

import math

from PIL import Image, ImageDraw, ImageFont

SUPERSAMPLE = 4
FONT_DIR = "/usr/share/fonts/truetype/dejavu/"
FONTS = {
    "sans": "DejaVuSans.ttf",
    "bold": "DejaVuSans-Bold.ttf",
    "mono": "DejaVuSansMono.ttf",
    "mono-bold": "DejaVuSansMono-Bold.ttf",
}


def rgba(colour):
    """(r, g, b, a) bytes of a "#rrggbb" or "#rrggbbaa" string, or a tuple."""
    if isinstance(colour, tuple):
        return colour if len(colour) == 4 else colour + (255,)
    text = colour.lstrip("#")
    values = [int(text[i:i + 2], 16) for i in range(0, len(text), 2)]
    return tuple(values) if len(values) == 4 else tuple(values) + (255,)


def mix(a, b, t):
    """The colour a fraction t of the way from a to b."""
    ca, cb = rgba(a), rgba(b)
    return tuple(round(ca[i] + (cb[i] - ca[i]) * t) for i in range(4))


def with_alpha(colour, alpha):
    r, g, b, _ = rgba(colour)
    return (r, g, b, round(alpha * 255))


def turbo(t):
    """The Turbo colour map at t in [0, 1] (polynomial fit)."""
    t = min(1.0, max(0.0, t))
    r = 0.13572138 + t * (4.61539260 + t * (-42.66032258 + t * (132.13108234 + t * (-152.94239396 + t * 59.28637943))))
    g = 0.09140261 + t * (2.19418839 + t * (4.84296658 + t * (-14.18503333 + t * (4.27729857 + t * 2.82956604))))
    b = 0.10667330 + t * (12.64194608 + t * (-60.58204836 + t * (110.36276771 + t * (-89.90310912 + t * 27.34824973))))
    return tuple(round(min(1.0, max(0.0, c)) * 255) for c in (r, g, b)) + (255,)


class Canvas:
    """A picture of width x height pixels; coordinates are picture pixels, y down."""

    def __init__(self, width, height, background="#00000000"):
        self.width = width
        self.height = height
        self.image = Image.new("RGBA", (width * SUPERSAMPLE, height * SUPERSAMPLE), rgba(background))
        self._fonts = {}

    # ---- helpers ----
    @staticmethod
    def _s(value):
        return value * SUPERSAMPLE

    def _points(self, points):
        return [(self._s(x), self._s(y)) for x, y in points]

    def _box(self, box):
        x0, y0, x1, y1 = box
        return [self._s(x0), self._s(y0), self._s(x1), self._s(y1)]

    def _paint(self, colour, extent, paint):
        """Runs paint(draw, dx, dy) with coordinates shifted by (dx, dy).

        Opaque colours are painted straight onto the picture; translucent ones
        onto a layer covering `extent` (supersampled x0, y0, x1, y1), which is
        then blended in, so they mix with what lies below.
        """
        if colour is None or rgba(colour)[3] == 255:
            paint(ImageDraw.Draw(self.image), 0, 0)
            return
        pad = 4
        x0 = max(0, int(extent[0]) - pad)
        y0 = max(0, int(extent[1]) - pad)
        x1 = min(self.image.size[0], int(math.ceil(extent[2])) + pad)
        y1 = min(self.image.size[1], int(math.ceil(extent[3])) + pad)
        if x1 <= x0 or y1 <= y0:
            return
        layer = Image.new("RGBA", (x1 - x0, y1 - y0), (0, 0, 0, 0))
        paint(ImageDraw.Draw(layer), -x0, -y0)
        self.image.alpha_composite(layer, (x0, y0))

    @staticmethod
    def _shift(points, dx, dy):
        return [(x + dx, y + dy) for x, y in points]

    @staticmethod
    def _extent(points, grow=0):
        xs = [p[0] for p in points]
        ys = [p[1] for p in points]
        return (min(xs) - grow, min(ys) - grow, max(xs) + grow, max(ys) + grow)

    def font(self, name, size):
        key = (name, size)
        if key not in self._fonts:
            self._fonts[key] = ImageFont.truetype(FONT_DIR + FONTS[name], round(self._s(size)))
        return self._fonts[key]

    # ---- shapes ----
    def rect(self, box, fill=None, radius=0, outline=None, width=0):
        b = self._box(box)
        corners = [(b[0], b[1]), (b[2], b[3])]

        def paint(draw, dx, dy):
            (x0, y0), (x1, y1) = self._shift(corners, dx, dy)
            draw.rounded_rectangle([x0, y0, x1, y1], radius=self._s(radius), fill=rgba(fill) if fill else None,
                                   outline=rgba(outline) if outline else None, width=round(self._s(width)))

        self._paint(fill if fill is not None else outline, b, paint)

    def circle(self, cx, cy, r, fill=None, outline=None, width=0):
        b = self._box((cx - r, cy - r, cx + r, cy + r))

        def paint(draw, dx, dy):
            draw.ellipse([b[0] + dx, b[1] + dy, b[2] + dx, b[3] + dy], fill=rgba(fill) if fill else None,
                         outline=rgba(outline) if outline else None, width=round(self._s(width)))

        self._paint(fill if fill is not None else outline, b, paint)

    def polygon(self, points, fill):
        scaled = self._points(points)
        self._paint(fill, self._extent(scaled),
                    lambda draw, dx, dy: draw.polygon(self._shift(scaled, dx, dy), fill=rgba(fill)))

    def line(self, points, colour, width, rounded=True):
        scaled = self._points(points)
        w = max(1, round(self._s(width)))

        def paint(draw, dx, dy):
            shifted = self._shift(scaled, dx, dy)
            draw.line(shifted, fill=rgba(colour), width=w, joint="curve")
            if rounded:
                for x, y in (shifted[0], shifted[-1]):
                    draw.ellipse([x - w / 2, y - w / 2, x + w / 2, y + w / 2], fill=rgba(colour))

        self._paint(colour, self._extent(scaled, w), paint)

    def curve(self, p0, p1, p2, p3, colour, width, steps=48):
        """A cubic Bezier curve from p0 to p3."""
        points = []
        for i in range(steps + 1):
            t = i / steps
            u = 1 - t
            points.append((u ** 3 * p0[0] + 3 * u * u * t * p1[0] + 3 * u * t * t * p2[0] + t ** 3 * p3[0],
                           u ** 3 * p0[1] + 3 * u * u * t * p1[1] + 3 * u * t * t * p2[1] + t ** 3 * p3[1]))
        self.line(points, colour, width)

    def arrow(self, start, end, colour, width, head=None):
        head = head or width * 3.2
        angle = math.atan2(end[1] - start[1], end[0] - start[0])
        base = (end[0] - head * math.cos(angle), end[1] - head * math.sin(angle))
        self.line([start, base], colour, width)
        left = (base[0] + head * 0.6 * math.sin(angle), base[1] - head * 0.6 * math.cos(angle))
        right = (base[0] - head * 0.6 * math.sin(angle), base[1] + head * 0.6 * math.cos(angle))
        self.polygon([end, left, right], colour)

    def vertical_gradient(self, box, top, bottom, radius=0):
        """A rectangle filled from `top` colour to `bottom` colour."""
        x0, y0, x1, y1 = self._box(box)
        w, h = int(x1 - x0), int(y1 - y0)
        ramp = Image.new("RGBA", (1, h))
        for y in range(h):
            ramp.putpixel((0, y), mix(top, bottom, y / max(1, h - 1)))
        self._paste_masked(ramp.resize((w, h)), (int(x0), int(y0)), radius)

    def horizontal_gradient(self, box, left, right, radius=0):
        x0, y0, x1, y1 = self._box(box)
        w, h = int(x1 - x0), int(y1 - y0)
        ramp = Image.new("RGBA", (w, 1))
        for x in range(w):
            ramp.putpixel((x, 0), mix(left, right, x / max(1, w - 1)))
        self._paste_masked(ramp.resize((w, h)), (int(x0), int(y0)), radius)

    def _paste_masked(self, layer, corner, radius):
        w, h = layer.size
        mask = Image.new("L", (w, h), 0)
        ImageDraw.Draw(mask).rounded_rectangle([0, 0, w - 1, h - 1], radius=self._s(radius), fill=255)
        alpha = layer.getchannel("A")
        layer.putalpha(Image.composite(alpha, Image.new("L", (w, h), 0), mask))
        full = Image.new("RGBA", self.image.size, (0, 0, 0, 0))
        full.paste(layer, corner)
        self.image.alpha_composite(full)

    def text(self, x, y, text, size, colour, font="sans", anchor="la"):
        """Text whose anchor (Pillow's two-letter anchors) lies at (x, y)."""
        face = self.font(font, size)
        at = (self._s(x), self._s(y))
        extent = ImageDraw.Draw(self.image).textbbox(at, text, font=face, anchor=anchor)
        self._paint(colour, extent, lambda draw, dx, dy: draw.text((at[0] + dx, at[1] + dy), text, font=face,
                                                                   fill=rgba(colour), anchor=anchor))

    def text_width(self, text, size, font="sans"):
        return self.font(font, size).getlength(text) / SUPERSAMPLE

    def shadow(self, box, radius, blur=6, offset=(0, 3), alpha=0.25):
        """A soft drop shadow under a rounded rectangle."""
        from PIL import ImageFilter
        layer = Image.new("RGBA", self.image.size, (0, 0, 0, 0))
        x0, y0, x1, y1 = box
        ImageDraw.Draw(layer).rounded_rectangle(
            self._box((x0 + offset[0], y0 + offset[1], x1 + offset[0], y1 + offset[1])),
            radius=self._s(radius), fill=(10, 0, 30, round(alpha * 255)))
        self.image.alpha_composite(layer.filter(ImageFilter.GaussianBlur(self._s(blur))))

    def inset(self, other, box):
        """Another canvas's picture, scaled into box and blended over what is there."""
        x0, y0, x1, y1 = self._box(box)
        layer = other.image.resize((round(x1 - x0), round(y1 - y0)), Image.LANCZOS)
        full = Image.new("RGBA", self.image.size, (0, 0, 0, 0))
        full.paste(layer, (round(x0), round(y0)))
        self.image.alpha_composite(full)

    def picture(self):
        """The finished picture at its own size."""
        return self.image.resize((self.width, self.height), Image.LANCZOS)
