#!/usr/bin/env python3
"""Draws the application's images as SVG files into resources/images/.

Every picture is ours: simple geometry on a 24-unit grid for the glyphs, and small
illustrations built from a few shapes for the devices, earbuds and welcome pages.
Colours come from resources/images/colors.json so that the art and the widgets agree.

Glyphs are drawn in one colour only, so the widgets can tint them. Button backgrounds
are rounded rectangles whose corners sit well inside the picture, so they stretch
cleanly when sliced into nine parts.

Run it again after changing a drawing or a colour:  tools/uikit-art/make-images.py
"""

import json
import math
import os
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
OUT = os.path.join(ROOT, "resources", "images")

with open(os.path.join(OUT, "colors.json"), encoding="utf-8") as f:
    PALETTE = json.load(f)["colors"]


def col(name):
    """#RRGGBB for SVG fill/stroke; the alpha of #RRGGBBAA goes into opacity()."""
    return PALETTE[name][:7]


def opacity(name):
    v = PALETTE[name]
    return int(v[7:9], 16) / 255.0 if len(v) == 9 else 1.0


def paint(attr, name):
    a = opacity(name)
    extra = f' {attr}-opacity="{a:.3f}"' if a < 1.0 else ""
    return f'{attr}="{col(name)}"{extra}'


GLYPH = col("Greytone_NormalD6")
BLUE = col("Emphtone_Normal")
GREEN = col("Succtone_Normal")
RED = col("Errortone_Normal")
ORANGE = col("Atentone_Normal")
WHITE = "#FFFFFF"

IMAGES = {}


def svg(name, w, h, body):
    if name in IMAGES:
        sys.exit(f"drawn twice: {name}")
    IMAGES[name] = (
        f'<svg xmlns="http://www.w3.org/2000/svg" version="1.2" baseProfile="tiny" '
        f'width="{w}" height="{h}" viewBox="0 0 {w} {h}">\n{body}\n</svg>\n'
    )


def stroke_group(color, body, width=1.8):
    return (f'<g fill="none" stroke="{color}" stroke-width="{width}" stroke-linecap="round" '
            f'stroke-linejoin="round">{body}</g>')


def glyph(name, body, color=GLYPH, size=24, width=1.8, fill_body=""):
    """A one-colour line glyph on a 24-unit grid, scaled to size."""
    s = size / 24.0
    inner = stroke_group(color, body, width) + fill_body.replace("FILL", color)
    svg(name, size, size, f'<g transform="scale({s:g})">{inner}</g>')


# --- glyph shapes (24 x 24) ---------------------------------------------------------

def gear_path(cx=12, cy=12, r_out=9.2, r_in=7.0, teeth=8):
    pts = []
    for i in range(teeth * 4):
        a = 2 * math.pi * i / (teeth * 4)
        r = r_out if (i % 4) in (1, 2) else r_in
        pts.append(f"{cx + r * math.cos(a):.2f},{cy + r * math.sin(a):.2f}")
    return f'<polygon points="{" ".join(pts)}"/><circle cx="{cx}" cy="{cy}" r="3"/>'


SHAPES = {
    "globe": '<circle cx="12" cy="12" r="9"/><ellipse cx="12" cy="12" rx="4" ry="9"/>'
             '<line x1="3" y1="12" x2="21" y2="12"/><path d="M5 7.5h14M5 16.5h14"/>',
    "phone": '<path d="M6.5 3h3l1.6 4.4-2.1 1.5a11 11 0 0 0 6.1 6.1l1.5-2.1 4.4 1.6v3a2 2 0 0 1-2 2A16.5 16.5 0 0 1 4.5 5a2 2 0 0 1 2-2z"/>',
    "mic": '<rect x="9" y="3" width="6" height="11" rx="3"/><path d="M5.5 11a6.5 6.5 0 0 0 13 0"/>'
           '<path d="M12 17.5V21M8.5 21h7"/>',
    "mic_slash": '<rect x="9" y="3" width="6" height="11" rx="3"/><path d="M5.5 11a6.5 6.5 0 0 0 13 0"/>'
                 '<path d="M12 17.5V21M8.5 21h7M4 4l16 16"/>',
    "note": '<circle cx="7.5" cy="17.5" r="2.8"/><circle cx="17" cy="15.5" r="2.8"/>'
            '<path d="M10.3 17.5V6l9.5-2.5v12"/><path d="M10.3 9.5l9.5-2.5"/>',
    "trash": '<path d="M4 7h16M9.5 7V4.5h5V7M6.5 7l1 13h9l1-13M10 11v5.5M14 11v5.5"/>',
    "download": '<path d="M12 4v11M7 10.5l5 5 5-5M4.5 17v3h15v-3"/>',
    "export": '<path d="M12 15V4M7 8.5l5-5 5 5M4.5 13v7h15v-7"/>',
    "share": '<circle cx="17.5" cy="5.5" r="2.5"/><circle cx="6.5" cy="12" r="2.5"/><circle cx="17.5" cy="18.5" r="2.5"/>'
             '<path d="M8.7 10.7l6.6-3.9M8.7 13.3l6.6 3.9"/>',
    "spinner": '<circle cx="12" cy="12" r="8.5" opacity="0.25"/><path d="M12 3.5a8.5 8.5 0 0 1 8.5 8.5"/>',
    "search": '<circle cx="10.5" cy="10.5" r="6.5"/><path d="M15.3 15.3l5 5"/>',
    "sync": '<path d="M19.5 9.5A8 8 0 0 0 5 8"/><path d="M19.8 4.5v5h-5"/>'
            '<path d="M4.5 14.5A8 8 0 0 0 19 16"/><path d="M4.2 19.5v-5h5"/>',
    "computer": '<rect x="3" y="4" width="18" height="12" rx="2"/><path d="M8 20h8M12 16v4"/>',
    "chev_right": '<path d="M9 5.5l6.5 6.5L9 18.5"/>',
    "chev_down": '<path d="M5.5 9l6.5 6.5L18.5 9"/>',
    "close": '<path d="M6.5 6.5l11 11M17.5 6.5l-11 11"/>',
    "house": '<path d="M3 11.5L12 4l9 7.5"/><path d="M5.5 9.5V20h4.5v-5.5h4V20h4.5V9.5"/>',
    "doc": '<rect x="5" y="3" width="14" height="18" rx="2.5"/><path d="M8.5 8h7M8.5 12h7M8.5 16h4"/>',
    "bluetooth": '<path d="M7 7.5l10 9-5 4.5V3l5 4.5-10 9"/>',
    "speaker": '<path d="M4 9.5h3.5L12.5 5v14l-5-4.5H4z"/><path d="M15.5 9a4.2 4.2 0 0 1 0 6M18 6.5a8 8 0 0 1 0 11"/>',
    "speaker_x": '<path d="M4 9.5h3.5L12.5 5v14l-5-4.5H4z"/><path d="M15.5 9.5l5 5M20.5 9.5l-5 5"/>',
    "question": '<circle cx="12" cy="12" r="9"/><path d="M9.5 9.5a2.6 2.6 0 1 1 3.7 2.3c-.8.4-1.2.9-1.2 1.8v.6"/>',
    "bulb": '<path d="M9 17.5h6M10 20.5h4"/><path d="M12 3a6 6 0 0 0-3.6 10.8c.4.3.6.8.6 1.3v.9h6v-.9c0-.5.2-1 .6-1.3A6 6 0 0 0 12 3z"/>',
    "pointer": '<path d="M6 3.5l12.5 8.2-5.8 1.2-2.9 5.6z"/><path d="M13 13l4 6"/>',
    "chip": '<rect x="6" y="6" width="12" height="12" rx="1.8"/><rect x="9.5" y="9.5" width="5" height="5" rx=".6"/>'
            '<path d="M9.5 3v3M14.5 3v3M9.5 18v3M14.5 18v3M3 9.5h3M3 14.5h3M18 9.5h3M18 14.5h3"/>',
    "barcode": '<path d="M4 5v14M7 5v14M10.5 5v14M13 5v14M16.5 5v14M20 5v14"/>',
    "shield": '<path d="M12 3l7 2.8v5.2c0 4.4-2.9 7.9-7 9.9-4.1-2-7-5.5-7-9.9V5.8z"/><path d="M9 12l2.2 2.2L15.5 10"/>',
    "mobile": '<rect x="6.5" y="2.5" width="11" height="19" rx="2.5"/><path d="M10.5 18.5h3"/>',
    "cc": '<rect x="3" y="5" width="18" height="14" rx="2.5"/><path d="M7 11h4M13.5 11h3.5M7 15h6.5M16 15h1"/>',
    "translate": '<rect x="2.8" y="2.8" width="11" height="11" rx="2"/><path d="M5.6 11l2.7-6.2L11 11M6.5 9h3.6"/>'
                 '<path d="M16 10.2h3.2a2 2 0 0 1 2 2v7a2 2 0 0 1-2 2h-7a2 2 0 0 1-2-2V16"/>'
                 '<path d="M13.5 14.5h6M16.5 13.3v1.2M14.8 16c.9 1.8 2.5 3 4.4 3.5M18.3 16c-.7 1.7-2 2.9-3.7 3.5"/>',
    "font": '<path d="M2.8 19L8.3 5l5.5 14M4.9 14h6.8"/><circle cx="18" cy="16.2" r="2.8"/><path d="M20.8 12.5V19"/>',
    "swap": '<path d="M4 8h14.5M15 4.5L18.5 8 15 11.5M20 16H5.5M9 12.5L5.5 16 9 19.5"/>',
    "check": '<path d="M5 12.5l4.8 4.8L19.5 7.5"/>',
    "earbud": '<circle cx="10" cy="9" r="5.5"/><path d="M13.5 13l2.5 7a1.6 1.6 0 0 0 3-1.1l-2.6-7.2"/>',
    "dongle": '<rect x="3" y="8.5" width="12" height="7" rx="1.8"/><path d="M15 10h5v4h-5M17 11.3v1.4"/>',
    "command": '<path d="M9 9V6.8A2.2 2.2 0 1 0 6.8 9H17.2A2.2 2.2 0 1 0 15 6.8V17.2a2.2 2.2 0 1 0 2.2-2.2H6.8A2.2 2.2 0 1 0 9 17.2z"/>',
    "qr": '<rect x="3.5" y="3.5" width="6.5" height="6.5" rx="1"/><rect x="14" y="3.5" width="6.5" height="6.5" rx="1"/>'
          '<rect x="3.5" y="14" width="6.5" height="6.5" rx="1"/><path d="M14 14h2.5v2.5M20.5 14v.01M14 20.5h2.5M19 17.5v3h1.5"/>',
    "cloud": '<path d="M7 18.5h10.5a4 4 0 0 0 .6-8A6 6 0 0 0 6.6 9.7 4.4 4.4 0 0 0 7 18.5z"/>',
    "record": '<circle cx="12" cy="12" r="9"/>',
}


def G(name, shape, **kw):
    glyph(name, SHAPES[shape], **kw)


# --- device and earbud illustrations ------------------------------------------------

MODEL_COLOURS = {
    # body, shade, accent
    "mirel": ("#F7F8FA", "#C2C6CE", BLUE),
    "mirel_black": ("#2B2E35", "#15171B", BLUE),
    "vanta_black": ("#25272D", "#0F1013", "#5C6370"),
    "vanta_blue": ("#2D5BD8", "#1A3C9C", "#8FB0FF"),
    "orsa": ("#D9AE7E", "#A87B4C", "#FFF3E2"),
    "other": ("#A3A9B3", "#6B7380", "#E5E6EB"),
}


def earbud(model, x, y, s=1.0, mirror=False):
    """One earbud in a 60 x 80 box at (x, y), scaled by s; the right one is mirrored."""
    body, shade, accent = MODEL_COLOURS[model]
    kind = model.split("_")[0]
    if kind == "mirel":
        shape = (f'<ellipse cx="30" cy="24" rx="17" ry="15" fill="{body}" stroke="{shade}" stroke-width="1.5"/>'
                 f'<ellipse cx="24" cy="21" rx="6" ry="5" fill="{shade}" opacity="0.55"/>'
                 f'<rect x="31" y="30" width="11" height="46" rx="5.5" fill="{body}" stroke="{shade}" stroke-width="1.5"/>'
                 f'<rect x="33.5" y="66" width="6" height="6" rx="3" fill="{accent}"/>')
    elif kind == "vanta":
        shape = (f'<ellipse cx="18" cy="40" rx="9" ry="7" fill="{shade}"/>'
                 f'<circle cx="34" cy="40" r="23" fill="{body}" stroke="{shade}" stroke-width="1.5"/>'
                 f'<circle cx="34" cy="40" r="15" fill="none" stroke="{accent}" stroke-width="2.5"/>'
                 f'<circle cx="34" cy="40" r="4" fill="{accent}"/>')
    elif kind == "orsa":
        shape = (f'<path d="M44 70C58 52 56 20 36 10 22 4 8 12 8 26" fill="none" stroke="{body}" stroke-width="9" '
                 f'stroke-linecap="round"/>'
                 f'<path d="M44 70C58 52 56 20 36 10" fill="none" stroke="{shade}" stroke-width="2" opacity="0.6"/>'
                 f'<circle cx="14" cy="38" r="12" fill="{body}" stroke="{shade}" stroke-width="1.5"/>'
                 f'<circle cx="14" cy="38" r="5" fill="{accent}"/>')
    else:
        shape = (f'<g transform="rotate(-20 30 40)"><ellipse cx="30" cy="40" rx="17" ry="24" fill="{body}" '
                 f'stroke="{shade}" stroke-width="1.5"/>'
                 f'<ellipse cx="30" cy="28" rx="8" ry="6" fill="{accent}"/></g>')
    flip = "translate(60 0) scale(-1 1)" if mirror else ""
    return f'<g transform="translate({x} {y}) scale({s:g})"><g transform="{flip}">{shape}</g></g>'


def dongle(x, y, s=1.0, lit=True):
    led = col("Succtone_Normal") if lit else col("Greytone_NormalD4")
    return (f'<g transform="translate({x} {y}) scale({s:g})">'
            f'<rect x="0" y="0" width="56" height="22" rx="6" fill="#3A3F47"/>'
            f'<rect x="56" y="5" width="14" height="12" rx="2" fill="#C2C6CE"/>'
            f'<rect x="60" y="9" width="7" height="4" rx="1" fill="#86909C"/>'
            f'<circle cx="12" cy="11" r="3" fill="{led}"/>'
            f'<rect x="22" y="9" width="24" height="4" rx="2" fill="#5C6370"/></g>')


def laptop(x, y, s=1.0):
    return (f'<g transform="translate({x} {y}) scale({s:g})">'
            f'<rect x="10" y="0" width="100" height="64" rx="5" fill="#E5E6EB" stroke="#86909C" stroke-width="2"/>'
            f'<rect x="17" y="7" width="86" height="50" rx="2" fill="{col("Emphtone_NormalL2")}"/>'
            f'<path d="M0 68h120l-6 8H6z" fill="#C2C6CE"/></g>')


def halo(cx, cy, r, name="Emphtone_NormalL2"):
    return f'<circle cx="{cx}" cy="{cy}" r="{r}" fill="{col(name)}"/>'


def badge(cx, cy, kind, r=11):
    if kind == "check":
        return (f'<circle cx="{cx}" cy="{cy}" r="{r}" fill="{GREEN}" stroke="#FFFFFF" stroke-width="2"/>'
                f'<path d="M{cx - r * .45} {cy}l{r * .3} {r * .32} {r * .55}-{r * .62}" fill="none" stroke="#FFFFFF" '
                f'stroke-width="2.4" stroke-linecap="round" stroke-linejoin="round"/>')
    if kind == "cross":
        d = r * .38
        return (f'<circle cx="{cx}" cy="{cy}" r="{r}" fill="{RED}" stroke="#FFFFFF" stroke-width="2"/>'
                f'<path d="M{cx - d} {cy - d}l{2 * d} {2 * d}M{cx + d} {cy - d}l-{2 * d} {2 * d}" stroke="#FFFFFF" '
                f'stroke-width="2.4" stroke-linecap="round"/>')
    if kind == "warn":
        return (f'<circle cx="{cx}" cy="{cy}" r="{r}" fill="{ORANGE}" stroke="#FFFFFF" stroke-width="2"/>'
                f'<path d="M{cx} {cy - r * .5}v{r * .55}" stroke="#FFFFFF" stroke-width="2.4" stroke-linecap="round"/>'
                f'<circle cx="{cx}" cy="{cy + r * .45}" r="1.4" fill="#FFFFFF"/>')
    if kind == "mute":
        return (f'<circle cx="{cx}" cy="{cy}" r="{r}" fill="{RED}" stroke="#FFFFFF" stroke-width="2"/>'
                f'<g transform="translate({cx - r * .62} {cy - r * .62}) scale({r * 1.24 / 24:g})">'
                + stroke_group(WHITE, SHAPES["mic_slash"], 2.4) + '</g>')
    raise ValueError(kind)


def pair(model, x, y, s, gap=8):
    return earbud(model, x, y, s) + earbud(model, x + (60 + gap) * s, y, s, mirror=True)


def picture(name, w, h, body):
    svg(name, w, h, body)


# --- the catalogue ------------------------------------------------------------------

def application():
    logo_bars = "".join(
        f'<rect x="{14 + i * 8}" y="{32 - hgt / 2}" width="4.5" height="{hgt}" rx="2.25" fill="#FFFFFF"/>'
        for i, hgt in enumerate([10, 22, 32, 18, 12]))
    logo = (f'<defs><linearGradient id="lg" x1="0" y1="0" x2="1" y2="1">'
            f'<stop offset="0" stop-color="{col("Emphtone_Home")}"/><stop offset="1" stop-color="{col("Emphtone_NormalD1")}"/>'
            f'</linearGradient></defs><rect x="2" y="2" width="60" height="60" rx="15" fill="url(#lg)"/>{logo_bars}'
            f'<path d="M44 48c4-6 9-9 14-10-3 5-7 8-13 11z" fill="{col("Hightone_Normal")}"/>')

    def logo_at(name, size):
        svg(name, size, size, f'<g transform="scale({size / 64:g})">{logo}</g>')

    logo_at("icon_vesk", 64)
    logo_at("icon_sidebar_logo", 32)
    logo_at("icon_login_logo", 80)
    bars = "".join(
        f'<rect x="{4.2 + i * 3}" y="{11 - hgt / 2}" width="1.8" height="{hgt}" rx=".9" fill="#000000"/>'
        for i, hgt in enumerate([4, 9, 13, 7, 5]))
    svg("AppStatusBar", 22, 22, f'<circle cx="11" cy="11" r="10" fill="none" stroke="#000000" stroke-width="1.4"/>{bars}')
    picture("app_empty", 160, 120,
            halo(80, 62, 52) +
            f'<rect x="46" y="30" width="60" height="72" rx="6" fill="#FFFFFF" stroke="{col("Greytone_NormalD3")}" stroke-width="2"/>'
            f'<rect x="56" y="22" width="60" height="72" rx="6" fill="#FFFFFF" stroke="{col("Greytone_NormalD3")}" stroke-width="2"/>'
            f'<path d="M66 40h40M66 52h40M66 64h26" stroke="{col("Greytone_NormalD2")}" stroke-width="4" stroke-linecap="round"/>'
            f'<circle cx="104" cy="86" r="14" fill="{col("Emphtone_NormalL1")}"/>'
            f'<path d="M98 86h12" stroke="#FFFFFF" stroke-width="3" stroke-linecap="round"/>')
    G("arrow16x16", "chev_right", size=16)
    glyph("icon_kit_enter_pair", SHAPES["bluetooth"] + '<path d="M17 3.5v5M14.5 6h5"/>', color=BLUE)
    picture("icon_export_success", 64, 64,
            f'<circle cx="32" cy="32" r="28" fill="{GREEN}"/>'
            f'<path d="M19 33l9 9 17-18" fill="none" stroke="#FFFFFF" stroke-width="5" stroke-linecap="round" stroke-linejoin="round"/>')
    G("icon_cell_close", "close", size=16)
    G("icon_earbuds_muted", "mic_slash", color=RED)


def devices():
    card_bg = halo(110, 84, 64)
    for model, key in [("orsa", "orsa"), ("mirel", "mirel"), ("other", "other"), ("vanta_black", "vanta_black"),
                       ("vanta_blue", "vanta_blue")]:
        picture(f"dongle_connect_{key}", 220, 160,
                card_bg + pair(model, 42, 30, 1.0) + dongle(74, 126, 1.0))
    picture("dongle_connect_left_card", 280, 180,
            f'<defs><linearGradient id="cg" x1="0" y1="0" x2="1" y2="1">'
            f'<stop offset="0" stop-color="{col("Emphtone_Home")}"/><stop offset="1" stop-color="{col("Emphtone_NormalD1")}"/>'
            f'</linearGradient></defs><rect x="0" y="0" width="280" height="180" rx="16" fill="url(#cg)"/>'
            f'<circle cx="240" cy="30" r="70" fill="#FFFFFF" opacity="0.08"/>'
            f'<circle cx="40" cy="170" r="60" fill="#FFFFFF" opacity="0.06"/>')
    picture("dongle_connect_mute", 220, 160, card_bg + pair("other", 42, 30, 1.0) + badge(176, 40, "mute", 16))
    picture("dongle_spp_error", 220, 160,
            halo(110, 84, 64, "Atentone_NormalL2") + pair("other", 42, 30, 1.0) + dongle(74, 126, 1.0, lit=False)
            + badge(176, 40, "warn", 16))
    for model in ["mirel", "other", "vanta"]:
        m = "vanta_black" if model == "vanta" else model
        picture(f"dongle_list_{model}", 40, 40,
                f'<rect x="0" y="0" width="40" height="40" rx="10" fill="{col("Greytone_BG")}"/>' + earbud(m, 7, 5, 0.42)
                + earbud(m, 15, 5, 0.42, mirror=True))


def earbuds():
    for model, key in [("orsa", "orsa"), ("mirel", "mirel"), ("other", "other"), ("vanta_black", "vanta")]:
        for side, mirror in [("left", False), ("right", True)]:
            name = f"icon_{key}_{side}_tws" if key == "orsa" else f"icon_{key}_{side}"
            letter = "L" if side == "left" else "R"
            picture(name, 80, 80,
                    halo(40, 40, 38, "Greytone_BG") + earbud(model, 14, 4, 0.9, mirror)
                    + f'<circle cx="66" cy="66" r="10" fill="{BLUE}"/>'
                    + f'<text x="66" y="70.5" font-family="DejaVu Sans" font-size="13" font-weight="bold" '
                      f'fill="#FFFFFF" text-anchor="middle">{letter}</text>')


def welcome():
    grad = (f'<defs><radialGradient id="wg" cx="0.5" cy="0.45" r="0.6">'
            f'<stop offset="0" stop-color="{col("Emphtone_NormalL2")}"/><stop offset="1" stop-color="#FFFFFF"/>'
            f'</radialGradient></defs><rect x="0" y="0" width="360" height="240" fill="url(#wg)"/>')
    for key, model in [("welcome_orsa", "orsa"), ("welcome_mirel_black", "mirel_black"),
                       ("welcome_vanta_black", "vanta_black")]:
        picture(key, 360, 240, grad + halo(180, 110, 86, "Greytone_Normal") + pair(model, 88, 30, 1.6, 12)
                + dongle(136, 196, 1.2))
    for key, model in [("orsa", "orsa"), ("mirel", "mirel"), ("vanta", "vanta_black")]:
        picture(f"icon_welcom_{key}", 120, 120, halo(60, 60, 58) + pair(model, 14, 22, 0.72, 8))
    picture("icon_welcom_spp", 120, 120,
            halo(60, 60, 58) + earbud("other", 12, 30, 0.7)
            + f'<g transform="translate(66 36) scale(2)">' + stroke_group(BLUE, SHAPES["bluetooth"], 2) + '</g>'
            + f'<path d="M56 50a10 10 0 0 1 0 20M52 44a18 18 0 0 1 0 32" fill="none" stroke="{col("Emphtone_NormalL1")}" '
              f'stroke-width="3" stroke-linecap="round"/>')
    step_tag = lambda n: (f'<circle cx="18" cy="18" r="14" fill="{BLUE}"/><text x="18" y="23.5" font-family="DejaVu Sans" '
                          f'font-size="16" font-weight="bold" fill="#FFFFFF" text-anchor="middle">{n}</text>')
    picture("icon_welcom_step1", 160, 120,
            halo(80, 62, 54) + laptop(20, 24, 1.0) + dongle(112, 70, 0.6)
            + f'<path d="M138 60v-16M132 50l6-6 6 6" fill="none" stroke="{GREEN}" stroke-width="3" stroke-linecap="round" '
              f'stroke-linejoin="round"/>' + step_tag(1))
    picture("icon_welcom_step2", 160, 120,
            halo(80, 62, 54)
            + f'<rect x="44" y="50" width="72" height="52" rx="18" fill="#FFFFFF" stroke="{col("Greytone_NormalD3")}" stroke-width="2"/>'
            + f'<path d="M44 70h72" stroke="{col("Greytone_NormalD3")}" stroke-width="2"/>'
            + earbud("other", 46, 6, 0.55) + earbud("other", 82, 6, 0.55, mirror=True)
            + f'<circle cx="80" cy="86" r="3" fill="{GREEN}"/>' + step_tag(2))
    picture("icon_welcom_step3", 160, 120,
            halo(80, 62, 54) + pair("other", 34, 26, 0.7, 10)
            + badge(124, 88, "check", 15) + step_tag(3))
    picture("icon_welcom_unsupport", 120, 120,
            halo(60, 60, 58, "Errortone_NormalL2") + earbud("other", 22, 18, 0.95) + badge(88, 88, "cross", 16))
    picture("icon_welcome", 200, 160,
            halo(100, 80, 72) + f'<g transform="translate(60 40) scale(1.25)">' +
            IMAGES["icon_vesk"].split(">", 1)[1].rsplit("</svg>", 1)[0] + '</g>'
            + "".join(f'<path d="M{x} {y - 7}l2 5 5 2-5 2-2 5-2-5-5-2 5-2z" fill="{col("Hightone_Normal")}"/>'
                      for x, y in [(40, 40), (160, 36), (150, 128)]))
    picture("icon_welcome_success", 160, 120,
            halo(80, 60, 56, "Succtone_NormalL2") + pair("other", 34, 20, 0.75, 10) + badge(120, 88, "check", 18))


BUTTON_STYLES = {
    # style: {state: (fill, border)}
    "main": {"default": ("Emphtone_Normal", None), "tap": ("Emphtone_NormalD1", None), "dis": ("Emphtone_NormalL1", None)},
    "sec": {"default": ("Greytone_Normal", "Greytone_NormalD3"), "tap": ("Greytone_NormalD1", "Greytone_NormalD3"),
            "dis": ("Greytone_BG", "Greytone_NormalD2")},
    "thr": {"default": ("Emphtone_NormalL2", None), "tap": ("Lighttrans_Alpha_24", None), "dis": ("Greytone_BG", None)},
    "error": {"default": ("Errortone_Normal", None), "tap": ("Errortone_NormalD1", None), "dis": ("Errortone_NormalL1", None)},
    "trans": {"default": (None, "Greytone_NormalD3"), "tap": ("Darktrans_Alpha_8", "Greytone_NormalD4"),
              "dis": (None, "Greytone_NormalD1")},
}


def buttons():
    w, h = 120, 40
    for family, radius in [("ant", 6), ("round", h / 2)]:
        for style, states in BUTTON_STYLES.items():
            for state, (fill, border) in states.items():
                f = paint("fill", fill) if fill else 'fill="none"'
                if border:
                    b = f' {paint("stroke", border)} stroke-width="1"'
                    inset = 0.5
                else:
                    b, inset = "", 0
                r = radius - inset
                picture(f"bt_{family}_{style}_{state}", w, h,
                        f'<rect x="{inset}" y="{inset}" width="{w - 2 * inset}" height="{h - 2 * inset}" rx="{r:g}" {f}{b}/>')
    picture("bt_alert_close_default", 24, 24, stroke_group(col("Greytone_NormalD5"), '<path d="M7.5 7.5l9 9M16.5 7.5l-9 9"/>'))
    picture("bt_alert_close_tap", 24, 24,
            f'<circle cx="12" cy="12" r="12" {paint("fill", "Darktrans_Alpha_8")}/>'
            + stroke_group(col("Greytone_NormalD7"), '<path d="M7.5 7.5l9 9M16.5 7.5l-9 9"/>'))


def cloud():
    G("icon_cloud_small", "cloud", size=16, color=col("Greytone_NormalD5"))
    G("icon_cloud_big", "cloud", size=48, color=BLUE, width=1.4)
    glyph("icon_cloud_uploading", SHAPES["cloud"] + '<path d="M12 16.5v-5M9.8 13.5l2.2-2.2 2.2 2.2"/>', color=BLUE)
    glyph("icon_cloud_warning", SHAPES["cloud"] + '<path d="M12 11v3"/>', color=ORANGE,
          fill_body='<circle cx="12" cy="16.4" r="1.1" fill="FILL"/>')


def floating():
    G("floating_alpha", "record", color=WHITE, fill_body='<path d="M12 3a9 9 0 0 1 0 18z" fill="FILL"/>')
    picture("floating_bottom_background", 400, 48,
            f'<rect x="0" y="0" width="400" height="48" rx="12" {paint("fill", "Darktrans_Alpha_64")}/>')
    G("floating_check", "check", color=WHITE)
    G("floating_font", "font", color=WHITE)
    G("floating_language", "globe", color=WHITE)
    G("floating_record_mode", "swap", color=WHITE)
    glyph("floating_stop", SHAPES["record"], color=WHITE,
          fill_body=f'<rect x="8.5" y="8.5" width="7" height="7" rx="1.2" fill="{RED}"/>')
    G("floating_translate", "translate", color=WHITE)


def sidebar():
    picture("icon_sidebar_blue_line", 4, 24, f'<rect x="0" y="0" width="4" height="24" rx="2" fill="{BLUE}"/>')
    for key, shape in [("home", "house"), ("record", "doc"), ("setting", None)]:
        body = SHAPES[shape] if shape else gear_path()
        glyph(f"icon_sidebar_{key}_nor", body, color=col("Greytone_NormalD5"))
        glyph(f"icon_sidebar_{key}_sel", body, color=BLUE, width=2.2)


def device_page():
    picture("icon_home_big_image", 320, 200,
            halo(160, 100, 92) + halo(160, 100, 64, "Greytone_Normal") + pair("vanta_black", 86, 26, 1.3, 10)
            + dongle(124, 158, 1.0))
    G("icon_home_calling_tip", "phone", color=GREEN,
      fill_body='<path d="M15 3.5a5.5 5.5 0 0 1 5.5 5.5M15 6.5a2.5 2.5 0 0 1 2.5 2.5" fill="none" stroke="FILL" '
                'stroke-width="1.8" stroke-linecap="round"/>')
    picture("icon_home_center_ble_connected", 48, 48,
            f'<circle cx="24" cy="24" r="22" fill="{BLUE}"/><g transform="translate(12 12)">'
            + stroke_group(WHITE, SHAPES["bluetooth"], 2.2) + '</g>')
    picture("icon_home_command_key", 32, 32,
            f'<rect x="1" y="1" width="30" height="30" rx="7" fill="#FFFFFF" stroke="{col("Greytone_NormalD3")}" stroke-width="1.5"/>'
            f'<rect x="1" y="26" width="30" height="5" rx="2.5" fill="{col("Greytone_NormalD1")}"/>'
            f'<g transform="translate(6 5) scale(0.83)">' + stroke_group(col("Greytone_NormalD7"), SHAPES["command"], 2) + '</g>')
    picture("icon_home_connect_guider", 200, 120,
            halo(100, 60, 56) + laptop(8, 22, 1.0) + dongle(140, 60, 0.7)
            + f'<path d="M136 72h-14" stroke="{BLUE}" stroke-width="3" stroke-linecap="round" stroke-dasharray="2 5"/>'
            + f'<path d="M124 66l-6 6 6 6" fill="none" stroke="{BLUE}" stroke-width="3" stroke-linecap="round" stroke-linejoin="round"/>')
    picture("icon_home_dot", 6, 6, f'<circle cx="3" cy="3" r="3" fill="{col("Greytone_NormalD4")}"/>')
    G("icon_home_green_arrow", "chev_right", color=GREEN, size=16, width=2.4)
    picture("icon_home_green_dot", 8, 8, f'<circle cx="4" cy="4" r="4" fill="{GREEN}"/>')
    picture("icon_home_guide_btn", 32, 32,
            f'<circle cx="16" cy="16" r="15" fill="{col("Emphtone_NormalL2")}"/><g transform="translate(4 4)">'
            + stroke_group(BLUE, SHAPES["bulb"], 1.8) + '</g>')
    G("icon_home_guide_light", "bulb", color=col("Hightone_Normal"))
    G("icon_home_guide_op", "pointer", color=BLUE)
    glyph("icon_home_kit_connected", SHAPES["dongle"], color=GREEN,
          fill_body='<circle cx="9" cy="12" r="1.6" fill="FILL"/>')
    glyph("icon_home_kit_disconnect", SHAPES["dongle"] + '<path d="M3 4l18 16"/>', color=col("Greytone_NormalD4"))
    G("icon_home_kit_name", "earbud", color=GLYPH)
    G("icon_home_mode_a2dp", "note", color=BLUE)
    G("icon_home_mode_call", "phone", color=GREEN)
    picture("icon_home_no_kit", 120, 80,
            f'<rect x="10" y="20" width="76" height="34" rx="9" fill="none" stroke="{col("Greytone_NormalD3")}" '
            f'stroke-width="2.5" stroke-dasharray="6 5"/>'
            f'<rect x="86" y="28" width="20" height="18" rx="3" fill="none" stroke="{col("Greytone_NormalD3")}" '
            f'stroke-width="2.5" stroke-dasharray="6 5"/>'
            f'<text x="48" y="44" font-family="DejaVu Sans" font-size="18" font-weight="bold" '
            f'fill="{col("Greytone_NormalD4")}" text-anchor="middle">?</text>')
    G("icon_home_pannel_bluetooth", "bluetooth", color=BLUE)
    G("icon_home_pannel_bluetooth_dis", "bluetooth", color=col("Greytone_NormalD4"))
    G("icon_home_pannel_kit_connected", "dongle", color=BLUE)
    G("icon_home_pannel_kit_disconnect", "dongle", color=col("Greytone_NormalD4"))
    G("icon_home_pannel_sound_err", "speaker_x", color=RED)
    G("icon_home_pannel_sound_nor", "speaker", color=BLUE)
    G("icon_home_question", "question", color=col("Greytone_NormalD5"), size=16,
      fill_body='<circle cx="12" cy="17" r="1.2" fill="FILL"/>')
    picture("icon_home_start_record", 48, 48,
            f'<circle cx="24" cy="24" r="23" fill="#FFFFFF" stroke="{col("Errortone_NormalL1")}" stroke-width="2"/>'
            f'<circle cx="24" cy="24" r="14" fill="{RED}"/>')


def battery(level, colour, charging):
    w = 15 * level
    body = (f'<rect x="2.5" y="7" width="17.5" height="10" rx="2.5" fill="none" stroke="{GLYPH}" stroke-width="1.5"/>'
            f'<rect x="21" y="10" width="1.8" height="4" rx=".9" fill="{GLYPH}"/>'
            f'<rect x="4.5" y="9" width="{w:g}" height="6" rx="1.2" fill="{colour}"/>')
    if charging:
        body += (f'<path d="M12.5 5.5l-4 7h3.5l-1 6 4.5-7.5h-3.6z" fill="#FFFFFF" stroke="{GLYPH}" stroke-width="1" '
                 f'stroke-linejoin="round"/>')
    return body


def details():
    G("ic_hardVersion", "chip")
    G("ic_sn", "barcode")
    for key, level, name in [("green", 0.85, "power_green"), ("yellow", 0.5, "power_yellow"), ("red", 0.18, "power_red")]:
        svg(f"ic_power_{key}", 24, 24, battery(level, col(name), False))
        svg(f"ic_power_charging_{key}", 24, 24, battery(level, col(name), True))


def login():
    svg("icon_login_clear_input", 16, 16,
        f'<circle cx="8" cy="8" r="7" fill="{col("Greytone_NormalD3")}"/>'
        f'<path d="M5.5 5.5l5 5M10.5 5.5l-5 5" stroke="#FFFFFF" stroke-width="1.5" stroke-linecap="round"/>')
    G("icon_login_loading", "spinner", color=BLUE, width=2.4)
    G("icon_login_phone", "mobile")
    G("icon_login_segement_phone", "mobile")
    G("icon_login_segement_qr", "qr")
    G("icon_login_verify", "shield")
    # A generic chat sign for the phone application's sign-in.
    svg("icon_login_wechat", 24, 24,
        f'<ellipse cx="9.5" cy="10" rx="7.5" ry="6.2" fill="{GREEN}"/><path d="M5 14.5l-1 3.5 4-2z" fill="{GREEN}"/>'
        f'<ellipse cx="15.5" cy="14.5" rx="6" ry="5" fill="{col("Succtone_NormalD1")}" stroke="#FFFFFF" stroke-width="1.2"/>'
        f'<circle cx="7" cy="9" r="1" fill="#FFFFFF"/><circle cx="12" cy="9" r="1" fill="#FFFFFF"/>'
        f'<circle cx="13.5" cy="14" r=".85" fill="#FFFFFF"/><circle cx="17.5" cy="14" r=".85" fill="#FFFFFF"/>')


def detail():
    G("icon_detail_delete", "trash")
    G("icon_detail_download", "download")
    G("icon_detail_export", "export")
    G("icon_detail_loading", "spinner", width=2.2)
    glyph("icon_detail_more", "", fill_body="".join(
        f'<circle cx="{x}" cy="12" r="1.8" fill="FILL"/>' for x in (5.5, 12, 18.5)))
    glyph("icon_detail_pause", "", fill_body='<rect x="6.5" y="5" width="4" height="14" rx="1.2" fill="FILL"/>'
                                             '<rect x="13.5" y="5" width="4" height="14" rx="1.2" fill="FILL"/>')
    glyph("icon_detail_play", "", fill_body='<path d="M7.5 4.8v14.4a1 1 0 0 0 1.5.9l11.2-7.2a1 1 0 0 0 0-1.7L9 4a1 1 0 0 0-1.5.8z" fill="FILL"/>')
    G("icon_detail_share", "share")


def record_list():
    G("icon_arrow_16", "chev_down", size=16)
    G("icon_record_list_arrow", "chev_right", size=16, color=col("Greytone_NormalD5"))
    G("icon_record_list_local", "computer")
    G("icon_record_list_search", "search", size=16, color=col("Greytone_NormalD5"))
    G("icon_record_list_sync", "sync")
    G("icon_record_list_type_audio", "note", color=BLUE)
    G("icon_record_list_type_call", "phone", color=GREEN)
    G("icon_record_list_type_mic", "mic", color=ORANGE)


def recording():
    G("icon_recording_lang", "globe")
    G("icon_recording_mute", "mic_slash", color=RED)
    svg("icon_recording_stop", 48, 48,
        f'<circle cx="24" cy="24" r="23" fill="{RED}"/><rect x="16" y="16" width="16" height="16" rx="3" fill="#FFFFFF"/>')
    G("icon_recording_subtitle", "cc")
    G("icon_recording_translate", "translate")
    G("icon_recording_unmute", "mic")


# --- animations (GIF) ------------------------------------------------------------------

def gif_bytes(width, height, palette, frames, delay_cs):
    """An endlessly looping GIF89a: palette of up to 16 (r, g, b), index 0 transparent;
    frames are lists of palette indices, row by row."""
    bits = 4
    table = list(palette) + [(0, 0, 0)] * ((1 << bits) - len(palette))
    out = bytearray(b"GIF89a")
    out += width.to_bytes(2, "little") + height.to_bytes(2, "little")
    out += bytes([0x80 | ((bits - 1) << 4) | (bits - 1), 0, 0])
    for r, g, b in table:
        out += bytes([r, g, b])
    out += b"\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00"
    for pixels in frames:
        # Disposal 2 (back to transparent before the next frame), transparent index 0.
        out += b"\x21\xF9\x04" + bytes([0x09]) + delay_cs.to_bytes(2, "little") + b"\x00\x00"
        out += b"\x2C\x00\x00\x00\x00" + width.to_bytes(2, "little") + height.to_bytes(2, "little") + b"\x00"
        out += bytes([bits])
        data = lzw_literal(pixels, bits)
        for i in range(0, len(data), 255):
            chunk = data[i:i + 255]
            out += bytes([len(chunk)]) + chunk
        out += b"\x00"
    out += b"\x3B"
    return bytes(out)


def lzw_literal(pixels, bits):
    """LZW data made of literal codes only, with a clear code often enough that the
    decoder's table never outgrows the first code size: larger than packed, but
    simple and valid for every decoder."""
    clear = 1 << bits
    size = bits + 1
    codes = []
    run = clear - 2
    for i in range(0, len(pixels), run):
        codes.append(clear)
        codes.extend(pixels[i:i + run])
    codes.append(clear + 1)
    acc = 0
    nbits = 0
    out = bytearray()
    for code in codes:
        acc |= code << nbits
        nbits += size
        while nbits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            nbits -= 8
    if nbits:
        out.append(acc & 0xFF)
    return bytes(out)


def rgb(hex_colour):
    return tuple(int(hex_colour[i:i + 2], 16) for i in (1, 3, 5))


GIFS = {}


def list_reload():
    """The record list's sync picture: an arc that fades from its head to its tail and
    turns once a second, clockwise, in twelve steps."""
    size, frames_count, shades = 48, 12, 15
    head, tail = rgb(BLUE), rgb(col("Emphtone_NormalL2"))
    palette = [(255, 255, 255)] + [
        tuple(round(h + (t - h) * i / (shades - 1)) for h, t in zip(head, tail)) for i in range(shades)]
    centre, radius, half_width, sweep = size / 2, size * 0.34, size * 0.075, 300.0
    frames = []
    for f in range(frames_count):
        start = 360.0 * f / frames_count
        pixels = []
        for y in range(size):
            for x in range(size):
                covered = 0
                phase_sum = 0.0
                for sy in range(4):
                    for sx in range(4):
                        px = x + (sx + 0.5) / 4 - centre
                        py = y + (sy + 0.5) / 4 - centre
                        if abs(math.hypot(px, py) - radius) > half_width:
                            continue
                        # Degrees behind the head, clockwise on screen (y grows down).
                        behind = (start - math.degrees(math.atan2(py, px))) % 360.0
                        if behind <= sweep:
                            covered += 1
                            phase_sum += behind / sweep
                if covered < 8:
                    pixels.append(0)
                else:
                    pixels.append(1 + round(phase_sum / covered * (shades - 1)))
        frames.append(pixels)
    GIFS["list_reload"] = gif_bytes(size, size, palette, frames, 8)


def main():
    application()
    devices()
    earbuds()
    welcome()
    buttons()
    cloud()
    floating()
    sidebar()
    device_page()
    details()
    login()
    detail()
    record_list()
    recording()
    list_reload()
    for old in os.listdir(OUT):
        if old.endswith(".svg") and old[:-4] not in IMAGES:
            os.remove(os.path.join(OUT, old))
    for name, text in sorted(IMAGES.items()):
        with open(os.path.join(OUT, name + ".svg"), "w", encoding="utf-8") as f:
            f.write(text)
    for name, data in sorted(GIFS.items()):
        with open(os.path.join(OUT, name + ".gif"), "wb") as f:
            f.write(data)
    print(f"{len(IMAGES)} images and {len(GIFS)} animations in {OUT}")


if __name__ == "__main__":
    main()
