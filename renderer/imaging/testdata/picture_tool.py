"""Pillow's side of the renderer's BMP and PNG tests: writes the source pattern
and PNG variants, and decodes any picture to RGBA for the expected pixels.

  picture_tool.py source OUT.png          RGB pattern, 37 x 23
  picture_tool.py png VARIANT OUT.png     one colour type and bit depth, 19 x 7
  picture_tool.py decode FILE OUT.raw     "width height mode" line, then RGBA rows
"""
import sys

from PIL import Image

W, H = 19, 7


def pattern(x, y):
    return (x * 13 + y * 29) % 256, (x * x + y * 7) % 256, (x * y * 5 + 40) % 256


def source():
    im = Image.new("RGB", (37, 23))
    im.putdata([pattern(x, y) for y in range(23) for x in range(37)])
    return im


def grey(levels):
    """Values spread over `levels` evenly spaced greys, as an L picture."""
    step = 255 // (levels - 1)
    im = Image.new("L", (W, H))
    im.putdata([((x + 3 * y) % levels) * step for y in range(H) for x in range(W)])
    return im


def palette(colours):
    im = Image.new("P", (W, H))
    im.putpalette([c for i in range(colours) for c in pattern(i, 2 * i)])
    im.putdata([(x * 3 + y) % colours for y in range(H) for x in range(W)])
    alphas = bytes((255 - 37 * i) % 256 for i in range(colours))
    return im, alphas


def write_png(variant, out):
    if variant == "grey1":
        grey(2).convert("1").save(out)
    elif variant in ("levels4", "levels16"):
        # 8-bit greys of few levels, for a writer of 2- and 4-bit greys to reduce.
        grey(int(variant[6:])).save(out)
    elif variant == "grey8":
        grey(256).save(out)
    elif variant == "grey16":
        # Multiples of 257, so that every 16-to-8-bit rule agrees.
        values = [((x * 11 + y * 37) % 256) * 257 for y in range(H) for x in range(W)]
        raw = b"".join(v.to_bytes(2, "little") for v in values)
        Image.frombytes("I;16", (W, H), raw).save(out)
    elif variant.startswith("palette"):
        im, alphas = palette({"palette1": 2, "palette4": 16, "palette8": 200}[variant])
        im.save(out, transparency=alphas)
    elif variant == "grey_alpha":
        la = Image.merge("LA", (grey(256), grey(16)))
        la.save(out)
    elif variant == "rgba":
        rgb = source().resize((W, H), Image.NEAREST)
        Image.merge("RGBA", (*rgb.split(), grey(4))).save(out)
    else:
        raise SystemExit("unknown variant " + variant)


def decode(path, out):
    im = Image.open(path)
    im.load()
    with open(out, "wb") as f:
        f.write(b"%d %d %s\n" % (im.width, im.height, im.mode.encode()))
        f.write(im.convert("RGBA").tobytes())


def main():
    command = sys.argv[1]
    if command == "source":
        source().save(sys.argv[2])
    elif command == "png":
        write_png(sys.argv[2], sys.argv[3])
    elif command == "decode":
        decode(sys.argv[2], sys.argv[3])
    else:
        raise SystemExit("unknown command " + command)


if __name__ == "__main__":
    main()
