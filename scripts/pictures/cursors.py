"""The two hand cursors of the window: an open hand and a closed one, 32 by 32
pixels, white with a dark rim so that they show on any background. Their hot
spot is near the top of the index finger (x 8)."""

from canvas import Canvas

SIZE = 32
RIM = "#1B2235"
FILL = "#F2F5FF"
RIM_WIDTH = 1.5


def hand(shapes):
    """Rounded boxes ("box", x0, y0, x1, y1, radius) and circles ("circle", x,
    y, r), each drawn grown by the rim in the rim colour and then in the fill
    colour, in order: a later shape's rim parts it from the earlier ones."""
    c = Canvas(SIZE, SIZE)
    for shape in shapes:
        for colour, grow in ((RIM, RIM_WIDTH), (FILL, 0)):
            if shape[0] == "box":
                _, x0, y0, x1, y1, radius = shape
                c.rect((x0 - grow, y0 - grow, x1 + grow, y1 + grow), fill=colour, radius=radius + grow)
            else:
                _, x, y, r = shape
                c.circle(x, y, r + grow, fill=colour)
    return c


def open_hand():
    # Four fingers spread above the palm, the thumb to the left.
    return hand([("box", 6.5, 1.5, 10.5, 18, 2),
                 ("box", 11.5, 1, 15.5, 17, 2),
                 ("box", 16.5, 2.5, 20.5, 18, 2),
                 ("box", 21.5, 5.5, 25, 19, 1.75),
                 ("box", 2, 12, 8, 22, 3),
                 ("box", 7, 15, 25, 29, 5)])


def closed_hand():
    # A fist: the knuckles along the top of the palm, the thumb folded across.
    return hand([("box", 6, 11, 26, 29, 6),
                 ("circle", 9.5, 11, 3.5),
                 ("circle", 14.5, 10.5, 3.5),
                 ("circle", 19.5, 11, 3.5),
                 ("circle", 24, 12.5, 3),
                 ("box", 4, 17, 16, 22, 2.5)])


PICTURES = {
    "images/ui/cursor_hand_open.png": open_hand,
    "images/ui/cursor_hand_stone.png": closed_hand,
}
