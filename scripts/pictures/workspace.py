"""The pictures of the default workspace: the menu bar's mark, wordmark and
tool icons, and the welcome card of an empty universe.

Colours follow the universe file: a deep navy scene, violet accents (the
status line's border), warm highlights.
"""

import math

from canvas import Canvas

NAVY = "#0B1222"
INK = "#EEF1FF"
MUTED = "#9AA6C6"
VIOLET = "#8C5CF5"
VIOLET_DEEP = "#5B2BD6"
CYAN = "#5CC8FF"
WARM = "#FFC857"
PLATE = "#1A2440"
PLATE_EDGE = "#34406A"

ICON = 96


def mark(c, x, y, size):
    """The program's mark: three stacked planes seen from above, a tensor in a scene."""
    step = size * 0.16
    plane = size * 0.56
    colours = (("#3A2A8C", VIOLET_DEEP), ("#4C39B8", VIOLET), ("#2A7FB8", CYAN))
    for k, (fill, edge) in enumerate(colours):
        dx = x + size * 0.08 + k * step
        dy = y + size * 0.36 - k * step
        c.rect((dx, dy, dx + plane, dy + plane), fill=fill, radius=size * 0.07)
        c.rect((dx, dy, dx + plane, dy + plane), outline=edge, width=max(1.5, size * 0.035),
               radius=size * 0.07)
    c.circle(x + size * 0.76, y + size * 0.24, size * 0.07, fill=WARM)


def logo_mark():
    c = Canvas(128, 128)
    mark(c, 4, 4, 120)
    return c


def wordmark():
    c = Canvas(420, 64)
    c.text(0, 33, "Veltra", 40, INK, font="bold", anchor="lm")
    left = c.text_width("Veltra ", 40, font="bold")
    c.text(left, 33, "Engine", 40, VIOLET, font="sans", anchor="lm")
    return c


def tool_plate():
    c = Canvas(ICON, ICON)
    c.rect((3, 3, 93, 93), fill=PLATE, radius=20)
    c.rect((3, 3, 93, 93), outline=PLATE_EDGE, width=2.5, radius=20)
    return c


def open_icon():
    # A folder with a model graph peeking out.
    c = tool_plate()
    c.rect((20, 30, 46, 40), fill=VIOLET, radius=4)
    c.rect((20, 36, 76, 72), fill=VIOLET_DEEP, radius=6)
    c.rect((24, 44, 80, 74), fill=VIOLET, radius=6)
    c.line([(40, 56), (62, 56)], INK, 4)
    c.circle(40, 56, 5, fill=INK)
    c.circle(62, 56, 5, fill=WARM)
    return c


def save_icon():
    # A disk.
    c = tool_plate()
    c.rect((22, 22, 74, 74), fill=CYAN, radius=8)
    c.rect((32, 22, 62, 40), fill=NAVY, radius=3)
    c.rect((52, 26, 58, 36), fill=CYAN, radius=1)
    c.rect((30, 50, 66, 74), fill=INK, radius=4)
    c.line([(36, 58), (60, 58)], MUTED, 3)
    c.line([(36, 66), (54, 66)], MUTED, 3)
    return c


def clear_icon():
    # An empty frame swept clean.
    c = tool_plate()
    c.rect((20, 22, 70, 72), outline=MUTED, width=4, radius=8)
    c.line([(48, 78), (76, 30)], WARM, 6)
    c.polygon([(36, 78), (58, 78), (62, 66), (44, 60)], WARM)
    return c


def camera_icon():
    # A target: the camera back on the scene's centre.
    c = tool_plate()
    c.circle(48, 48, 26, outline=INK, width=5)
    c.circle(48, 48, 10, fill=CYAN)
    for a, b in (((48, 12), (48, 26)), ((48, 70), (48, 84)), ((12, 48), (26, 48)), ((70, 48), (84, 48))):
        c.line([a, b], INK, 5)
    return c


def tutorial_icon():
    c = tool_plate()
    c.circle(48, 48, 30, fill=VIOLET)
    c.text(48, 50, "?", 40, INK, font="bold", anchor="mm")
    return c


def settings_icon():
    # A gear.
    c = tool_plate()
    teeth = []
    for k in range(16):
        angle = k * math.pi / 8
        r = 32 if k % 2 == 0 else 24
        teeth.append((48 + r * math.cos(angle), 48 + r * math.sin(angle)))
    c.polygon(teeth, MUTED)
    c.circle(48, 48, 24, fill=MUTED)
    c.circle(48, 48, 10, fill=PLATE)
    return c


def welcome_card():
    w, h = 1200, 600
    c = Canvas(w, h)
    c.shadow((24, 24, w - 24, h - 24), 36, blur=14, offset=(0, 8), alpha=0.35)
    c.vertical_gradient((24, 24, w - 24, h - 24), "#1C2547F0", "#11162CF0", radius=36)
    c.rect((24, 24, w - 24, h - 24), outline="#3B4A80", width=3, radius=36)
    mark(c, 80, 78, 150)
    c.text(262, 128, "Veltra", 76, INK, font="bold", anchor="lm")
    c.text(262 + c.text_width("Veltra ", 76, font="bold"), 128, "Engine", 76, VIOLET, anchor="lm")
    c.text(264, 196, "Look inside models and data, in one 3D scene.", 30, MUTED, anchor="lm")

    # The ways in, as the menu bar names them.
    rows = (
        (open_icon, "File: open a model, import data",
         "ONNX .h5 .vlt  images  meshes  .las .laz  PDBML  .csv  .npy"),
        (tutorial_icon, "Snapshots: example scenes   Help: the tutorial",
         "Reset: the camera back to its start, or an empty universe"),
        (None, "Send data from Python",
         "veltra --socket /tmp/sock.ipc    or    veltra --server --port 4004"),
        (camera_icon, "Move around",
         "orbit: middle drag  pan: right drag, wheel  zoom: Ctrl+wheel"),
    )
    y = 272
    for icon, title, detail in rows:
        if icon is None:
            c.rect((84, y - 26, 136, y + 26), fill=PLATE, radius=12)
            c.rect((84, y - 26, 136, y + 26), outline=PLATE_EDGE, width=2, radius=12)
            c.text(110, y + 1, ">_", 24, CYAN, font="mono-bold", anchor="mm")
        else:
            c.inset(icon(), (84, y - 26, 136, y + 26))
        c.text(164, y - 13, title, 28, INK, font="bold", anchor="lm")
        c.text(164, y + 20, detail, 22, MUTED, font="mono", anchor="lm")
        y += 78
    return c


PICTURES = {
    "images/ui/workspace/logo_mark.png": logo_mark,
    "images/ui/workspace/wordmark.png": wordmark,
    "images/ui/workspace/open.png": open_icon,
    "images/ui/workspace/save.png": save_icon,
    "images/ui/workspace/clear.png": clear_icon,
    "images/ui/workspace/camera.png": camera_icon,
    "images/ui/workspace/tutorial.png": tutorial_icon,
    "images/ui/workspace/settings.png": settings_icon,
    "images/ui/workspace/welcome.png": welcome_card,
}
