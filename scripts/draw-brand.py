#!/usr/bin/python3
"""Draws the brand files (app/public/brand/), the application icons (icons/) and the monogram
that the page's BrandMark draws (app/src/components/monogram.ts).

Every file comes from the one description of the mark below; the rasters are rendered from
the generated favicon.svg. The outputs are committed, so the normal build needs none of this.
Needs, on Debian: apt-get install librsvg2-bin fonts-dejavu-core python3-fonttools
Usage: scripts/draw-brand.py
"""
import shutil
import struct
import subprocess
import sys
import zlib
from pathlib import Path

from fontTools.pens.boundsPen import BoundsPen
from fontTools.pens.svgPathPen import SVGPathPen
from fontTools.pens.transformPen import TransformPen
from fontTools.ttLib import TTFont

ROOT = Path(__file__).resolve().parent.parent
BRAND = ROOT / 'app/public/brand'
ICONS = ROOT / 'icons'
PAGE_MONOGRAM = ROOT / 'app/src/components/monogram.ts'

NAME = 'Brindlewick'
NAME_FONT = '/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf'

# A "B" drawn in one stroke, open at the waist, whose foot is the dot.
MONOGRAM = [(344, 584), (344, 280), (560, 280), (632, 352), (632, 424), (536, 496),
            (680, 584), (680, 672), (608, 744), (512, 744)]
DOT = (344, 744)
STROKE, DOT_RADIUS = 112, 60
INK = '#0a0c14'

DARK = ('#6ea8ff', '#a779ff', '#ff8fc7')
LIGHT = ('#4f86f0', '#8b5cf6', '#e0609f')

# Wordmark: the mark at one eighth, then the name's ink from NAME_LEFT to NAME_RIGHT,
# centred on the middle line.
WORDMARK_SIZE = (795, 128)
NAME_LEFT, NAME_RIGHT = 152, 787


def svg(body, size=(1024, 1024), view_box=None):
    width, height = size
    box = view_box or f'0 0 {width} {height}'
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
            f'viewBox="{box}"><title>{NAME}</title>{body}</svg>\n')


def monogram_points():
    return ' '.join(f'{x},{y}' for x, y in MONOGRAM)


def monogram(colour):
    return (f'<polyline points="{monogram_points()}" fill="none" stroke="{colour}" '
            f'stroke-width="{STROKE}" stroke-linecap="round" stroke-linejoin="round"/>'
            f'<circle cx="{DOT[0]}" cy="{DOT[1]}" r="{DOT_RADIUS}" fill="{colour}"/>')


def monogram_module():
    """The monogram as the page's BrandMark draws it, in units of the 1024 grid."""
    return ('// Written by scripts/draw-brand.py, which draws the brand files from the same mark; do not edit.\n'
            'export const monogram = {\n'
            f'  stroke: {STROKE},\n'
            f"  points: '{monogram_points()}',\n"
            f'  dot: {{ cx: {DOT[0]}, cy: {DOT[1]}, r: {DOT_RADIUS} }},\n'
            '} as const;\n')


def mark(stops, inset=64, radius=200):
    side = 1024 - 2 * inset
    gradient = ''.join(f'<stop offset="{offset}" stop-color="{colour}"/>'
                       for offset, colour in zip(('0', '.48', '1'), stops))
    return (f'<defs><linearGradient id="g" x2="1" y2="1">{gradient}</linearGradient></defs>'
            f'<rect x="{inset}" y="{inset}" width="{side}" height="{side}" rx="{radius}" '
            f'fill="url(#g)"/>{monogram(INK)}')


def number(value):
    text = f'{value:.1f}'.rstrip('0').rstrip('.')
    return '0' if text == '-0' else text


def name_outline():
    """The product name as one path in wordmark pixels (font units flipped and scaled)."""
    font = TTFont(NAME_FONT)
    glyphs = font.getGlyphSet()
    cmap = font.getBestCmap()
    names = [cmap[ord(c)] for c in NAME]
    offsets, pen_x = [], 0
    bounds = BoundsPen(glyphs)
    for name in names:
        offsets.append(pen_x)
        glyphs[name].draw(TransformPen(bounds, (1, 0, 0, 1, pen_x, 0)))
        pen_x += glyphs[name].width
    x_min, y_min, x_max, y_max = bounds.bounds
    scale = (NAME_RIGHT - NAME_LEFT) / (x_max - x_min)
    baseline = WORDMARK_SIZE[1] / 2 + (y_max + y_min) / 2 * scale
    outline = SVGPathPen(glyphs, ntos=number)
    for name, offset in zip(names, offsets):
        dx = NAME_LEFT + (offset - x_min) * scale
        glyphs[name].draw(TransformPen(outline, (scale, 0, 0, -scale, dx, baseline)))
    return outline.getCommands()


def wordmark(stops, fill, outline):
    return svg(f'<g transform="scale(.125)">{mark(stops)}</g><path fill="{fill}" d="{outline}"/>',
               size=WORDMARK_SIZE)


def rasterise(source, size):
    return subprocess.run(['rsvg-convert', '-w', str(size), '-h', str(size), str(source)],
                          check=True, capture_output=True).stdout


def png_rgba(data):
    """Rows of RGBA bytes of an 8-bit, non-interlaced RGBA PNG such as rsvg-convert writes."""
    chunks, pos = {}, 8
    while pos < len(data):
        length, kind = struct.unpack('>I4s', data[pos:pos + 8])
        chunks.setdefault(kind, []).append(data[pos + 8:pos + 8 + length])
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = struct.unpack('>IIBBBBB', chunks[b'IHDR'][0])
    if (depth, colour, interlace) != (8, 6, 0):
        raise ValueError('expected an 8-bit RGBA PNG without interlacing')
    raw = zlib.decompress(b''.join(chunks[b'IDAT']))
    stride, rows, previous = width * 4, [], bytearray(width * 4)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - 4] if i >= 4 else 0
            up = previous[i]
            up_left = previous[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xff
            elif kind == 2:
                line[i] = (line[i] + up) & 0xff
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xff
            elif kind == 4:
                p = left + up - up_left
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - up_left)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else up_left)) & 0xff
        rows.append(bytes(line))
        previous = line
    return width, rows


def dib(png):
    """A 32-bit icon image: header, BGRA rows bottom-up, then the 1-bit AND mask."""
    size, rows = png_rgba(png)
    mask_stride = (size + 31) // 32 * 4
    pixels, mask = bytearray(), bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x in range(size):
            r, g, b, a = row[x * 4:x * 4 + 4]
            pixels += bytes((b, g, r, a))
            if a < 128:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
    return header + pixels + mask


def ico(source, sizes, png_from=256):
    """Icon file with a DIB image per size; sizes from png_from up are stored as PNG."""
    images = [(size, rasterise(source, size)) for size in sizes]
    images = [(size, png if size >= png_from else dib(png)) for size, png in images]
    offset = 6 + 16 * len(images)
    directory, blobs = bytearray(struct.pack('<HHH', 0, 1, len(images))), bytearray()
    for size, blob in images:
        directory += struct.pack('<BBBBHHII', size % 256, size % 256, 0, 0, 1, 32, len(blob), offset)
        offset += len(blob)
        blobs += blob
    return bytes(directory + blobs)


# Apple icon types holding PNG data, with the pixel size of each.
ICNS_TYPES = [(b'icp4', 16), (b'icp5', 32), (b'ic11', 32), (b'ic12', 64), (b'ic07', 128),
              (b'ic13', 256), (b'ic08', 256), (b'ic14', 512), (b'ic09', 512), (b'ic10', 1024)]


def icns(source):
    rendered = {size: rasterise(source, size) for size in {size for _, size in ICNS_TYPES}}
    body = b''.join(kind + struct.pack('>I', 8 + len(rendered[size])) + rendered[size]
                    for kind, size in ICNS_TYPES)
    return b'icns' + struct.pack('>I', 8 + len(body)) + body


def write(path, data):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data.encode() if isinstance(data, str) else data)
    print(f'{path.relative_to(ROOT)}: {path.stat().st_size} bytes')


def main():
    if not shutil.which('rsvg-convert') or not Path(NAME_FONT).exists():
        sys.exit('needs: apt-get install librsvg2-bin fonts-dejavu-core python3-fonttools')
    outline = name_outline()
    write(PAGE_MONOGRAM, monogram_module())
    write(BRAND / 'mark.svg', svg(mark(DARK)))
    write(BRAND / 'mark-light.svg', svg(mark(LIGHT)))
    write(BRAND / 'mark-mono.svg', svg(monogram('currentColor')))
    write(BRAND / 'favicon.svg', svg(mark(DARK, inset=0, radius=224)))
    write(BRAND / 'wordmark-dark.svg', wordmark(DARK, '#eef1f7', outline))
    write(BRAND / 'wordmark-light.svg', wordmark(LIGHT, '#0d1220', outline))

    square = BRAND / 'favicon.svg'
    write(BRAND / 'favicon.ico', ico(square, [16, 32, 48]))
    for name, size in [('favicon-32.png', 32), ('icon-192.png', 192), ('icon-512.png', 512),
                       ('apple-touch-icon-180.png', 180)]:
        write(BRAND / name, rasterise(square, size))
    for name, size in [('32x32.png', 32), ('128x128.png', 128), ('128x128@2x.png', 256)]:
        write(ICONS / name, rasterise(square, size))
    write(ICONS / 'icon.icns', icns(square))
    write(ICONS / 'icon.ico', ico(square, [16, 24, 32, 48, 64, 256]))


if __name__ == '__main__':
    main()
