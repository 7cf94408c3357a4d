"""What the tutorial's pictures show of the interface, read from the interface forms themselves:
the menu bar's titles, each menu's entries and the tensor panel's toolbar. A picture drawn from
these can only show menus and buttons the program has."""

import os
import re

RESOURCES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources")
UNIVERSE = "forms/UI_user_v1.1.vlt"
MENUS = "forms/components/menus"
TOOLBAR = "forms/components/tensors/panel_tensor_view.vlt"


def _read(key):
    with open(os.path.join(RESOURCES, key), encoding="utf-8") as source:
        return source.read()


def _quads(text):
    """The word of each quad and the words of the texts inside it, in order."""
    found = []
    for match in re.finditer(r'<quad_compact word="([^"]*)">(.*?)</quad_compact>', text, re.S):
        found.append((match.group(1), re.findall(r'<text word="([^"]*)">', match.group(2))))
    return found


def menu_titles():
    """The menu bar's titles in order, with the menu each opens."""
    text = _read(UNIVERSE)
    titles = []
    for word, texts in _quads(text):
        block = text[text.index(f'<quad_compact word="{word}">'):]
        opens = re.match(r'.*?<opens_menu word="([^"]*)"/>', block, re.S)
        if opens and texts and "</quad_compact>" not in block[:opens.end()]:
            titles.append((texts[0], opens.group(1)))
    return titles


def menu_entries(name):
    """A menu's entries: (caption, hint); the hint is empty when the entry has none."""
    return [(texts[0], texts[1] if len(texts) > 1 else "") for _, texts in
            _quads(_read(f"{MENUS}/{name}_menu.vlt")) if texts]


def toolbar_buttons():
    """The captions of the tensor panel's view buttons."""
    return [texts[0] for _, texts in _quads(_read(TOOLBAR)) if texts]


def sources():
    """The files these readers depend on, for the build."""
    keys = [UNIVERSE, TOOLBAR] + [f"{MENUS}/{f}" for f in sorted(os.listdir(os.path.join(RESOURCES, MENUS)))]
    return [os.path.normpath(os.path.join(RESOURCES, key)) for key in keys]
