"""The tutorial's nine illustrations.

Each is sized for the place its page gives it in the dialog box (a picture
pixel is 0.01 scene units before the page's scale), so that it sits between
the page's texts and the buttons without touching either.
"""

import math

import interface
from canvas import Canvas, mix, turbo
from icons import tensor_stack

SCENE = "#0E1B26"
SCENE_EDGE = "#24384A"
CARD = "#F5F1FD"
CARD_EDGE = "#DCCEF8"
INK = "#25095C"
MUTED = "#6B5A8E"
VIOLET = "#6B2BE0"

# The menu bar and its drop-downs, in the colours the interface forms give them.
BAR = "#1E1940"
LIT = "#5519A5"
MENU = "#1A1733"
MENU_EDGE = "#6B4DCC"
MENU_TEXT = "#EDEBFF"
MENU_HINT = "#9E99CC"

# Operator families, as the graph colours them (the node quads show half of
# these colours).
CATEGORY = {
    "Conv": "#209C01",
    "Relu": "#EB2091",
    "MaxPool": "#4849EB",
    "Flatten": "#22B7FF",
    "Gemm": "#FFB733",
    "Softmax": "#EB2091",
    "Input": "#00B34D",
}


def node_colour(op):
    return mix("#000000", CATEGORY.get(op, "#888888"), 0.62)


def scene(c, box, radius=14):
    c.rect(box, fill=SCENE, radius=radius)
    c.rect(box, outline=SCENE_EDGE, width=2, radius=radius)


def node(c, x, y, w, h, op, label_size=None):
    """A model node: a coloured quad with its operator type and its two anchors."""
    c.rect((x, y, x + w, y + h), fill=node_colour(op), radius=min(w, h) * 0.12)
    c.rect((x, y, x + w, y + h), outline=mix(CATEGORY.get(op, "#888888"), "#FFFFFF", 0.35), width=2,
           radius=min(w, h) * 0.12)
    size = label_size or h * 0.24
    size = min(size, size * w * 0.82 / max(1.0, c.text_width(op, size, "bold")))
    c.text(x + w / 2, y + h / 2, op, size, "#FFFFFF", font="bold", anchor="mm")
    c.circle(x, y + h / 2, h * 0.06, fill="#FFFFFF")
    c.circle(x + w, y + h / 2, h * 0.06, fill="#FFFFFF")


def edge(c, a, b, colour="#9FB4D0", width=2.5):
    mid = (a[0] + b[0]) / 2
    c.curve(a, (mid, a[1]), (mid, b[1]), b, colour, width)


def tensor_chip(c, x, y, size, colour="#C9D3E6", edge_colour="#6B7182"):
    c.rect((x, y, x + size, y + size), fill="#4A4F5C", radius=size * 0.18)
    tensor_stack(c, x + size * 0.16, y + size * 0.34, size * 0.5, colour, edge_colour, depth=3, step=size * 0.08)


def point_cloud(c, box, seed=3):
    x0, y0, x1, y1 = box
    cols, rows = 14, 9
    for i in range(cols):
        for j in range(rows):
            t = 0.5 + 0.5 * math.sin(i * 0.55 + seed) * math.cos(j * 0.7)
            x = x0 + (x1 - x0) * (i + 0.5) / cols + (j % 2) * 3
            y = y0 + (y1 - y0) * (j + 0.5) / rows
            c.circle(x, y, 3.1, fill=turbo(t))


def cursor(c, x, y, scale=1.0):
    s = scale
    pts = [(0, 0), (0, 24), (6, 18), (10.5, 28), (14.5, 26), (10, 16.5), (18, 16.5)]
    c.polygon([(x + px * s + 1.5, y + py * s + 1.5) for px, py in pts], "#00000055")
    c.polygon([(x + px * s, y + py * s) for px, py in pts], "#FFFFFF")
    inner = [(1.6, 3.8), (1.6, 20.2), (6.3, 15.5), (10.9, 25.8), (13, 24.8), (8.4, 14.8), (14.5, 14.8)]
    c.polygon([(x + px * s, y + py * s) for px, py in inner], "#1B1B24")


def tutorial0():
    # Welcome: a model graph in the scene with a tensor opened beside it; low enough to stay
    # below the page's two lines of text.
    c = Canvas(480, 112)
    scene(c, (2, 2, 478, 110))
    ops = ["Input", "Conv", "Relu", "MaxPool", "Gemm"]
    xs = [18, 88, 158, 228, 298]
    y = 36
    for i, op in enumerate(ops):
        node(c, xs[i], y, 56, 40, op, label_size=9.5)
        if i:
            edge(c, (xs[i - 1] + 56, y + 20), (xs[i], y + 20))
    edge(c, (338, 30), (362, 22), "#C3A6FF", 2)
    c.rect((362, 10, 466, 102), fill="#132636", radius=10)
    c.rect((362, 10, 466, 102), outline="#3B5670", width=2, radius=10)
    point_cloud(c, (370, 16, 458, 96))
    return c


def menu_bar(c, width, lit):
    """The menu bar's titles as the interface names them, the one given lit; the x of each."""
    c.rect((2, 2, width - 2, 34), fill=BAR, radius=8)
    x, places = 16, {}
    for caption, name in interface.menu_titles():
        w = c.text_width(caption, 13, "mono")
        if name == lit:
            c.rect((x - 8, 6, x + w + 8, 30), fill=LIT, radius=4)
        c.text(x, 18, caption, 13, MENU_TEXT, font="mono", anchor="lm")
        places[name] = x - 8
        x += w + 26
    return places


def menu_rows(c, left, top, width, entries, row=26, lit=0):
    """A drop-down with the entries given: caption on the left, hint on the right."""
    c.rect((left, top, left + width, top + row * len(entries) + 2), fill=MENU)
    c.rect((left, top, left + width, top + row * len(entries) + 2), outline=MENU_EDGE, width=1)
    for i, (caption, hint) in enumerate(entries):
        y = top + 1 + i * row
        if i == lit:
            c.rect((left + 1, y, left + width - 1, y + row), fill=LIT)
        c.text(left + 10, y + row / 2, caption, 12, MENU_TEXT, font="mono", anchor="lm")
        if hint:
            c.text(left + width - 10, y + row / 2, hint, 11, MENU_HINT, font="mono", anchor="rm")


def tutorial1():
    # The menu bar with the File menu open on its first entry, the model loader.
    c = Canvas(640, 80)
    places = menu_bar(c, 640, "file")
    menu_rows(c, places["file"], 36, 300, interface.menu_entries("file")[:1], row=34)
    c.arrow((372, 56), (408, 56), MUTED, 3)
    c.text(418, 56, "the graph appears in the scene", 13, MUTED, anchor="lm")
    return c


def mini_graph(c, box, ops, seed):
    x0, y0, x1, y1 = box
    n = len(ops)
    w = (x1 - x0) / (n * 1.45)
    for i, op in enumerate(ops):
        x = x0 + i * (x1 - x0 - w) / max(1, n - 1)
        y = (y0 + y1) / 2 - w * 0.35 + (math.sin(i * 1.7 + seed) * (y1 - y0) * 0.18)
        c.rect((x, y, x + w, y + w * 0.7), fill=node_colour(op), radius=3)
        if i:
            px = x0 + (i - 1) * (x1 - x0 - w) / max(1, n - 1) + w
            py = (y0 + y1) / 2 + (math.sin((i - 1) * 1.7 + seed) * (y1 - y0) * 0.18)
            edge(c, (px, py), (x, y + w * 0.35), "#7D8BA8", 1.4)


def tutorial2():
    # The Snapshots menu with the example scenes the program ships; low enough to stay below
    # the page's three lines of text.
    c = Canvas(480, 126)
    places = menu_bar(c, 480, "snapshots")
    entries = interface.menu_entries("snapshots")
    left = places["snapshots"]
    menu_rows(c, left, 36, 300, entries, row=28, lit=-1)
    graphs = [["Conv", "Relu", "MaxPool", "Conv", "Gemm"], ["Gemm", "Relu", "Gemm", "Softmax"],
              ["Input", "Conv", "Gemm"]]
    for i in range(len(entries)):
        y = 37 + i * 28
        scene(c, (left + 306, y + 2, left + 386, y + 26), radius=5)
        mini_graph(c, (left + 312, y + 5, left + 380, y + 23), graphs[i % len(graphs)], i)
    return c


def tensor_block(c, x, y, w, h, depth, colour, label, step=8, label_y=None):
    """A tensor drawn as a stack of feature planes, with its shape under it."""
    for k in reversed(range(depth)):
        dx, dy = k * step, -k * step
        t = k / max(1, depth - 1)
        c.rect((x + dx, y + dy, x + dx + w, y + dy + h), fill=mix(colour, "#FFFFFF", 0.15 + 0.35 * t), radius=4)
        c.rect((x + dx, y + dy, x + dx + w, y + dy + h), outline=mix(colour, "#000000", 0.35), width=2, radius=4)
    cols, rows = 4, 5
    for i in range(1, cols):
        gx = x + w * i / cols
        c.line([(gx, y + 3), (gx, y + h - 3)], mix(colour, "#000000", 0.25), 1.2, rounded=False)
    for j in range(1, rows):
        gy = y + h * j / rows
        c.line([(x + 3, gy), (x + w - 3, gy)], mix(colour, "#000000", 0.25), 1.2, rounded=False)
    label_y = label_y if label_y is not None else y + h + 30
    c.text(x + w / 2 + (depth - 1) * step / 2, label_y, label, 17, MUTED, font="mono", anchor="mm")


def tutorial3():
    # Operators joined by the tensors that flow between them.
    c = Canvas(1100, 400)
    c.rect((4, 4, 1096, 396), fill=CARD, radius=22)
    c.rect((4, 4, 1096, 396), outline=CARD_EDGE, width=3, radius=22)
    # The legend: an operator and a tensor.
    c.rect((40, 34, 70, 60), fill=node_colour("Conv"), radius=5)
    c.text(82, 47, "operator", 24, INK, font="bold", anchor="lm")
    c.rect((230, 34, 256, 60), fill="#7FA7E0", radius=4)
    c.rect((236, 28, 262, 54), outline="#4F6A99", width=2, radius=4)
    c.text(276, 47, "tensor", 24, INK, font="bold", anchor="lm")
    stages = [
        ("tensor", "1x3x224x224", "#7FA7E0", 3),
        ("Conv", None, None, None),
        ("tensor", "1x64x112x112", "#8ED0A0", 5),
        ("Relu", None, None, None),
        ("tensor", "1x64x112x112", "#F2A3C9", 5),
        ("MaxPool", None, None, None),
        ("tensor", "1x64x56x56", "#A9A8F5", 4),
        ("Gemm", None, None, None),
        ("tensor", "1x1000", "#FFD27A", 1),
    ]
    step = 6
    node_size = 92

    def width(stage):
        kind, _, _, depth = stage
        if kind != "tensor":
            return node_size
        return (50 if depth > 1 else 26) + (depth - 1) * step

    gap = (1100 - 2 * 44 - sum(width(s) for s in stages)) / (len(stages) - 1)
    x = 44
    cy = 210
    previous = None
    for stage in stages:
        kind, label, colour, depth = stage
        w = width(stage)
        if kind == "tensor":
            face = w - (depth - 1) * step
            h = 120 if depth > 1 else 170
            tensor_block(c, x, cy - h / 2 + (depth - 1) * step / 2, face, h, depth, colour, label, step,
                         label_y=cy + 108)
        else:
            node(c, x, cy - node_size / 2, node_size, node_size, kind, label_size=17)
        if previous is not None:
            c.arrow((previous + 10, cy), (x - 12, cy), "#8C7BB8", 4, head=14)
        previous = x + w
        x += w + gap
    return c


def colour_bar(c, box, steps=64):
    """The Turbo ramp from its low end on the left to its high end on the right."""
    x0, y0, x1, y1 = box
    w = (x1 - x0) / steps
    for i in range(steps):
        c.rect((x0 + i * w, y0, x0 + (i + 1) * w + 0.6, y1), fill=turbo(i / (steps - 1)))


def heat_map(c, box, cols, rows, phase=0.0):
    """A smooth two-dimensional activation in Turbo colours."""
    x0, y0, x1, y1 = box
    cw, ch = (x1 - x0) / cols, (y1 - y0) / rows
    for i in range(cols):
        for j in range(rows):
            u, v = i / cols, j / rows
            t = 0.5 + 0.28 * math.sin(u * 7.0 + phase) * math.cos(v * 5.5 - phase) + 0.2 * math.sin((u + v) * 4.0)
            c.rect((x0 + i * cw, y0 + j * ch, x0 + (i + 1) * cw + 0.6, y0 + (j + 1) * ch + 0.6), fill=turbo(t))


def tutorial4():
    # A node's tensor buttons open its tensors in the Tensor Viewer.
    c = Canvas(1100, 500)
    scene(c, (4, 4, 1096, 496), radius=22)
    # The node with its tensor buttons: inputs on the left, outputs on the right.
    nx, ny = 170, 170
    node(c, nx, ny, 200, 200, "Conv", label_size=34)
    for i, name in enumerate(("input", "weight", "bias")):
        by = ny + 150 - i * 56
        tensor_chip(c, nx - 64, by, 40)
        c.text(nx - 78, by + 20, name, 19, "#AEB8CC", font="mono", anchor="rm")
    tensor_chip(c, nx + 222, ny + 150, 40)
    c.rect((nx + 216, ny + 144, nx + 268, ny + 196), outline="#FFC857", width=4, radius=10)
    c.text(nx + 280, ny + 170, "output", 19, "#FFE7A8", font="mono", anchor="lm")
    cursor(c, nx + 246, ny + 174, 1.5)
    c.arrow((560, 330), (640, 300), "#C3A6FF", 5, head=20)
    # The Tensor Viewer.
    vx0, vy0, vx1, vy1 = 660, 60, 1060, 440
    c.rect((vx0, vy0, vx1, vy1), fill="#152839", radius=14)
    c.rect((vx0, vy0, vx1, vy1), outline="#3B5670", width=3, radius=14)
    c.text(vx0 + 22, vy0 + 30, "Tensor Viewer", 22, "#FFFFFF", font="bold", anchor="lm")
    c.text(vx1 - 22, vy0 + 30, "1x64x112x112", 17, "#AEB8CC", font="mono", anchor="rm")
    heat_map(c, (vx0 + 22, vy0 + 56, vx1 - 22, vy0 + 250), 56, 28)
    bars = [3, 6, 11, 19, 30, 42, 51, 47, 36, 24, 15, 9, 5, 3, 2]
    for i, b in enumerate(bars):
        bx = vx0 + 30 + i * 23
        c.rect((bx, vy1 - 30 - b * 1.9, bx + 16, vy1 - 30), fill=turbo(i / (len(bars) - 1)), radius=2)
    return c


def mouse(c, x, y):
    c.rect((x, y, x + 56, y + 86), fill="#F4F4F8", radius=28)
    c.rect((x, y, x + 56, y + 86), outline="#8E8AA6", width=2.5, radius=28)
    c.line([(x + 28, y + 4), (x + 28, y + 36)], "#8E8AA6", 2)
    c.line([(x + 4, y + 36), (x + 52, y + 36)], "#8E8AA6", 2)
    c.rect((x + 23, y + 10, x + 33, y + 28), fill=VIOLET, radius=5)
    c.rect((x + 30, y + 4, x + 52, y + 36), fill="#6B2BE040", radius=8)


def tutorial5():
    # Mouse and touchpad gestures.
    c = Canvas(640, 110)
    for box in ((2, 2, 316, 108), (324, 2, 638, 108)):
        c.rect(box, fill=CARD, radius=12)
        c.rect(box, outline=CARD_EDGE, width=2, radius=12)
    mouse(c, 22, 12)
    c.text(96, 26, "Ctrl+wheel: zoom", 14, INK, font="bold", anchor="lm")
    c.text(96, 48, "right-drag: navigate", 14, INK, font="bold", anchor="lm")
    c.text(96, 68, "Help > Settings: the wheel zooms", 11, MUTED, anchor="lm")
    c.arrow((100, 84), (150, 84), VIOLET, 3)
    c.arrow((150, 84), (100, 84), VIOLET, 3)
    # The touchpad with two fingers.
    c.rect((344, 18, 450, 92), fill="#E9E6F2", radius=10)
    c.rect((344, 18, 450, 92), outline="#8E8AA6", width=2.5, radius=10)
    for fx in (384, 408):
        c.circle(fx, 56, 9, fill="#6B2BE0AA")
    c.arrow((396, 40), (396, 26), VIOLET, 2.5, head=8)
    c.text(466, 34, "two-finger drag:", 13, INK, font="bold", anchor="lm")
    c.text(466, 52, "navigate", 13, MUTED, anchor="lm")
    c.rect((466, 70, 504, 92), fill="#FFFFFF", radius=5)
    c.rect((466, 70, 504, 92), outline="#8E8AA6", width=2, radius=5)
    c.text(485, 81, "ALT", 11, INK, font="bold", anchor="mm")
    c.text(512, 81, "+ drag: zoom", 13, MUTED, anchor="lm")
    return c


def tutorial6():
    # The model's input node with its load-and-run button.
    c = Canvas(250, 240)
    scene(c, (2, 2, 248, 238))
    c.rect((40, 46, 180, 186), fill="#8A6D00", radius=14)
    c.rect((40, 46, 180, 186), outline="#FFD43B", width=3, radius=14)
    c.text(110, 92, "Input", 22, "#FFFFFF", font="bold", anchor="mm")
    c.text(110, 118, "1x3x224x224", 11, "#FFF3BF", font="mono", anchor="mm")
    # The load-and-run button, called out.
    c.circle(176, 170, 34, fill="#FFD43B33")
    c.rect((152, 146, 200, 194), fill="#33415F", radius=10)
    c.polygon([(160, 160), (172, 160), (175, 164), (192, 164), (192, 184), (160, 184)], "#FFC857")
    c.circle(189, 182, 9, fill="#1F9D55")
    c.polygon([(186, 177), (186, 187), (194, 182)], "#FFFFFF")
    cursor(c, 182, 184, 1.1)
    for i, kind in enumerate((".png", ".npy", ".pb")):
        c.rect((18 + i * 62, 204, 72 + i * 62, 226), fill="#24384A", radius=6)
        c.text(45 + i * 62, 215, kind, 11, "#D7E3F4", font="mono", anchor="mm")
    c.arrow((120, 200), (150, 192), "#C3A6FF", 2.5, head=9)
    return c


def tutorial7():
    # The Tensor Viewer's views: the Turbo gradient and the values.
    c = Canvas(410, 520)
    c.rect((2, 2, 408, 518), fill="#152839", radius=16)
    c.rect((2, 2, 408, 518), outline="#3B5670", width=3, radius=16)
    c.text(18, 30, "Tensor Viewer", 15, "#FFFFFF", font="bold", anchor="lm")
    buttons = interface.toolbar_buttons()
    for i, b in enumerate(buttons):
        x = 172 + i * 46
        active = b.startswith("#")
        c.rect((x, 14, x + 42, 46), fill=VIOLET if active else "#24384A", radius=7)
        c.text(x + 21, 30, b, 11 if len(b) > 3 else 15, "#FFFFFF", font="bold", anchor="mm")
    heat_map(c, (22, 64, 388, 244), 48, 24, phase=0.8)
    colour_bar(c, (22, 256, 388, 270))
    c.text(22, 284, "min", 12, "#AEB8CC", anchor="lm")
    c.text(388, 284, "max", 12, "#AEB8CC", anchor="rm")
    # A sample of the values themselves.
    c.rect((22, 304, 388, 500), fill="#0E1B26", radius=10)
    for j in range(6):
        for i in range(4):
            v = math.sin(i * 0.9 + j * 0.5) * 0.75
            x, y = 40 + i * 88, 326 + j * 30
            c.text(x, y, f"{v:+.3f}", 15, turbo(0.53 + v / 2.2), font="mono", anchor="lm")
    return c


def tutorial8():
    # Done: a check mark in a ring of small graph nodes.
    c = Canvas(480, 90)
    cx, cy = 240, 45
    for k in range(14):
        a = k / 14 * 2 * math.pi
        r = 38 + (k % 2) * 5
        x, y = cx + r * 2.6 * math.cos(a), cy + r * 0.95 * math.sin(a)
        c.circle(x, y, 3 + (k % 3), fill=mix(VIOLET, "#FFFFFF", 0.35 + 0.15 * (k % 3)))
    c.circle(cx, cy, 34, fill="#1F9D55")
    c.circle(cx, cy, 34, outline="#A7F3C6", width=4)
    c.line([(cx - 15, cy + 1), (cx - 4, cy + 12), (cx + 17, cy - 12)], "#FFFFFF", 7)
    return c


PICTURES = {f"images/modal/tutorial{i}.png": f for i, f in enumerate(
    (tutorial0, tutorial1, tutorial2, tutorial3, tutorial4, tutorial5, tutorial6, tutorial7, tutorial8))}
