"""Icons of the model buttons: small square glyphs on a rounded plate."""

from canvas import Canvas, turbo

SIZE = 128
PLATE = "#33415F"
PLATE_EDGE = "#5B6B92"
GLYPH = "#F2F5FF"
ACCENT = "#8FB3FF"
WARM = "#FFC857"


def plate(colour=PLATE, edge=PLATE_EDGE):
    c = Canvas(SIZE, SIZE)
    c.rect((4, 4, 124, 124), fill=colour, radius=24)
    c.rect((4, 4, 124, 124), outline=edge, width=3, radius=24)
    return c


def layer_dots(c, x, ys, r, colour):
    for y in ys:
        c.circle(x, y, r, fill=colour)


def toggle_input_icon():
    # An arrow entering a box: choose this input.
    c = plate()
    c.rect((58, 30, 100, 98), outline=GLYPH, width=8, radius=10)
    c.arrow((20, 64), (78, 64), ACCENT, 9, head=26)
    return c


def toggle_subgraph_icon():
    # A graph inside a graph: two nested frames with a small chain.
    c = plate()
    c.rect((18, 22, 110, 106), outline=GLYPH, width=6, radius=12)
    c.rect((38, 44, 90, 84), outline=ACCENT, width=5, radius=8)
    c.line([(50, 64), (78, 64)], GLYPH, 4)
    c.circle(50, 64, 7, fill=GLYPH)
    c.circle(78, 64, 7, fill=GLYPH)
    return c


def toggle_switch(on):
    # 2:1, like the quad that shows it.
    c = Canvas(128, 64)
    track = "#6B2BE0" if on else "#5C6274"
    c.rect((3, 3, 125, 61), fill=track, radius=29)
    c.rect((3, 3, 125, 61), outline="#FFFFFF55", width=2, radius=29)
    knob_x = 96 if on else 32
    c.circle(knob_x, 32, 23, fill="#FFFFFF")
    label = "ON" if on else "OFF"
    c.text(40 if on else 86, 33, label, 17, "#FFFFFF", font="bold", anchor="mm")
    return c


def play_icon():
    c = Canvas(SIZE, SIZE)
    c.circle(64, 64, 58, fill="#1F9D55")
    c.circle(64, 64, 58, outline="#7DE3A7", width=4)
    c.polygon([(50, 36), (50, 92), (96, 64)], "#FFFFFF")
    return c


def hidden_layer():
    # Three columns of neurons, dimmed: neurons are hidden.
    c = plate()
    for x in (34, 64, 94):
        layer_dots(c, x, (34, 64, 94), 11, "#9AA6C6")
    c.line([(26, 102), (102, 26)], WARM, 8)
    return c


def clear_icon():
    # Neurons are shown: a click clears them.
    c = plate()
    for x in (34, 64, 94):
        layer_dots(c, x, (34, 64, 94), 11, ACCENT)
    c.circle(92, 92, 26, fill="#E5484D")
    c.line([(82, 82), (102, 102)], "#FFFFFF", 7)
    c.line([(102, 82), (82, 102)], "#FFFFFF", 7)
    return c


def bipartite(c, colour, lines=True):
    left = (30, 52, 76, 98)
    right = (36, 64, 92)
    if lines:
        for a in left:
            for b in right:
                c.line([(32, a), (96, b)], colour, 2.5)
    layer_dots(c, 32, left, 8, GLYPH)
    layer_dots(c, 96, right, 8, GLYPH)


def connect_all():
    c = plate()
    bipartite(c, "#8FB3FFCC")
    return c


def remove_connection():
    c = plate()
    bipartite(c, "#8FB3FF55")
    c.circle(64, 64, 24, fill="#E5484D")
    c.line([(52, 64), (76, 64)], "#FFFFFF", 7)
    return c


def edge_view():
    c = plate("#2E2A52", "#6D5BD0")
    bipartite(c, "#C3A6FFDD")
    return c


def matrix_view():
    c = plate("#2E2A52", "#6D5BD0")
    n = 5
    cell = 16
    x0 = y0 = 64 - n * cell / 2
    for i in range(n):
        for j in range(n):
            t = ((i * 3 + j * 7) % 11) / 10
            c.rect((x0 + j * cell + 1.5, y0 + i * cell + 1.5, x0 + (j + 1) * cell - 1.5, y0 + (i + 1) * cell - 1.5),
                   fill=turbo(t), radius=2)
    return c


def tensor_stack(c, x, y, size, face, edge, depth=3, step=9):
    """Stacked squares seen slightly from above: a tensor."""
    radius, width = size * 0.1, max(1.0, size * 0.058)
    for k in reversed(range(depth)):
        dx, dy = k * step, -k * step
        c.rect((x + dx, y + dy, x + dx + size, y + dy + size), fill=face, radius=radius)
        c.rect((x + dx, y + dy, x + dx + size, y + dy + size), outline=edge, width=width, radius=radius)
    cell = size / 3
    inset = size * 0.08
    for i in (1, 2):
        c.line([(x + i * cell, y + inset), (x + i * cell, y + size - inset)], edge, width * 0.7, rounded=False)
        c.line([(x + inset, y + i * cell), (x + size - inset, y + i * cell)], edge, width * 0.7, rounded=False)


def tensor_button_gray():
    c = plate("#4A4F5C", "#7D8496")
    tensor_stack(c, 28, 50, 52, "#D9DCE3", "#6B7182")
    return c


def button_load_and_play():
    c = plate()
    # A folder ...
    c.polygon([(18, 40), (50, 40), (58, 50), (100, 50), (100, 98), (18, 98)], "#FFC857")
    c.rect((18, 54, 100, 98), fill="#FFD778", radius=6)
    # ... and the run that follows.
    c.circle(94, 92, 26, fill="#1F9D55")
    c.circle(94, 92, 26, outline="#FFFFFF", width=3)
    c.polygon([(86, 79), (86, 105), (107, 92)], "#FFFFFF")
    return c


def filter_f(on):
    # The filter switch beside a feature map: an "F" on a clear ground, lit
    # while the filters are shown.
    c = Canvas(SIZE, SIZE)
    if on:
        c.circle(64, 64, 56, fill="#6B2BE0E6")
        c.circle(64, 64, 56, outline="#D9C8FF", width=5)
    else:
        c.circle(64, 64, 56, fill="#1B223580")
        c.circle(64, 64, 56, outline="#C7CEDF", width=5)
    c.text(66, 66, "F", 78, "#FFFFFF", font="bold", anchor="mm")
    return c


def feature_maps_icon(on):
    c = plate("#2E2A52" if on else PLATE, "#6D5BD0" if on else PLATE_EDGE)
    for k in reversed(range(3)):
        x, y = 26 + k * 14, 46 - k * 12
        colour = turbo(0.2 + 0.3 * k) if on else "#8E97B0"
        c.rect((x, y, x + 56, y + 56), fill=colour, radius=6)
        c.rect((x, y, x + 56, y + 56), outline="#FFFFFF", width=3, radius=6)
    if not on:
        c.line([(22, 106), (106, 22)], WARM, 8)
    return c


def feature_maps_size_icon(larger):
    # The feature maps' stack with a plus or a minus: drawn larger or smaller.
    c = plate()
    for k in reversed(range(2)):
        x, y = 22 + k * 14, 40 - k * 12
        c.rect((x, y, x + 50, y + 50), fill=turbo(0.3 + 0.3 * k), radius=6)
        c.rect((x, y, x + 50, y + 50), outline="#FFFFFF", width=3, radius=6)
    c.circle(88, 88, 24, fill="#1B2235")
    c.circle(88, 88, 24, outline="#FFFFFF", width=3)
    c.line([(76, 88), (100, 88)], "#FFFFFF", 6)
    if larger:
        c.line([(88, 76), (88, 100)], "#FFFFFF", 6)
    return c


def radio_button(on):
    # A ring, filled with a lit dot while its choice is the selected one.
    c = Canvas(SIZE, SIZE)
    c.circle(64, 64, 52, fill="#1B2235CC")
    c.circle(64, 64, 52, outline="#B9A4FF" if on else "#8E97B0", width=8)
    if on:
        c.circle(64, 64, 28, fill="#8B5CF6")
        c.circle(64, 64, 28, outline="#E4DAFF", width=3)
    return c


def update_available():
    # The update button in the corner of the window: a green pill with a
    # download arrow and its word, 2.8:1 like the panel that shows it.
    c = Canvas(224, 80)
    c.shadow((6, 6, 218, 70), 30, blur=4, offset=(0, 2), alpha=0.35)
    c.vertical_gradient((6, 6, 218, 70), "#2BB673", "#17864F", radius=32)
    c.rect((6, 6, 218, 70), outline="#9BF0C4", width=2.5, radius=32)
    c.circle(42, 38, 21, fill="#FFFFFF")
    c.arrow((42, 25), (42, 50), "#17864F", 6, head=15)
    c.text(136, 39, "Update", 30, "#FFFFFF", font="bold", anchor="mm")
    return c


PICTURES = {
    "images/ui/update_available.png": update_available,
    "images/ui_icons/toggle_input_icon.png": toggle_input_icon,
    "images/ui_icons/toggle_subgraph_icon.png": toggle_subgraph_icon,
    "images/ui_icons/on_toggle_button.png": lambda: toggle_switch(True),
    "images/ui_icons/off_toggle_button.png": lambda: toggle_switch(False),
    "images/ui_icons/icons/07/play.png": play_icon,
    "images/ui_icons/hidden_layer.png": hidden_layer,
    "images/ui_icons/clear.png": clear_icon,
    "images/ui_icons/connect_all.png": connect_all,
    "images/ui_icons/remove_connection.png": remove_connection,
    "images/ui_icons/tensor_button_gray.png": tensor_button_gray,
    "images/ui_icons/button_load_and_play.png": button_load_and_play,
    "images/ui_icons/transparent_F_on.png": lambda: filter_f(True),
    "images/ui_icons/transparent_F.png": lambda: filter_f(False),
    "images/ui_icons/feature_maps_on.png": lambda: feature_maps_icon(True),
    "images/ui_icons/feature_maps_off.png": lambda: feature_maps_icon(False),
    "images/ui_icons/feature_maps_larger.png": lambda: feature_maps_size_icon(True),
    "images/ui_icons/feature_maps_smaller.png": lambda: feature_maps_size_icon(False),
    "images/ui_icons/radio_button_on.png": lambda: radio_button(True),
    "images/ui_icons/radio_button_off.png": lambda: radio_button(False),
    "images/beta_ui/edge_view.png": edge_view,
    "images/beta_ui/matrix_view.png": matrix_view,
}
