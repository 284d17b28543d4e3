#!/usr/bin/python3
"""Outlines the token brand's word mark from the bundled Ubuntu Bold face into
images/kestova-logo.svg, so the picture needs no font at run time. Needs python3-fonttools."""

import pathlib

from fontTools.pens.svgPathPen import SVGPathPen
from fontTools.pens.transformPen import TransformPen
from fontTools.ttLib import TTFont

RESOURCES = pathlib.Path(__file__).resolve().parent.parent
TEXT = "KESTOVA"
WIDTH, HEIGHT = 148, 24
COLOUR = "#DD2233"
TRACKING = 0.06  # extra space between letters, in em


def main():
    font = TTFont(RESOURCES / "fonts" / "Ubuntu-Bold.ttf")
    glyphs = font.getGlyphSet()
    cmap = font.getBestCmap()
    em = font["head"].unitsPerEm
    cap_height = font["OS/2"].sCapHeight
    names = [cmap[ord(c)] for c in TEXT]
    advance = sum(glyphs[n].width for n in names) + TRACKING * em * (len(names) - 1)
    # Capitals fill the canvas height less a pixel above and below, unless the width is the limit.
    scale = min((HEIGHT - 2) / cap_height, WIDTH / advance)
    left = (WIDTH - advance * scale) / 2
    baseline = (HEIGHT + cap_height * scale) / 2
    pen = SVGPathPen(glyphs, ntos=lambda v: f"{v:.2f}".rstrip("0").rstrip("."))
    x = 0.0
    for name in names:
        glyphs[name].draw(TransformPen(pen, (scale, 0, 0, -scale, left + x * scale, baseline)))
        x += glyphs[name].width + TRACKING * em
    (RESOURCES / "images" / "kestova-logo.svg").write_text(
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{WIDTH}" height="{HEIGHT}" '
        f'viewBox="0 0 {WIDTH} {HEIGHT}">\n'
        f'  <path fill="{COLOUR}" d="{pen.getCommands()}"/>\n'
        '</svg>\n')


if __name__ == "__main__":
    main()
