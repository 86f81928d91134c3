"""What the benchmarks share: finding the tools and the corpus, running a
process and timing it, its peak memory, and the inputs several of them
take (bi-level corpus scans, PNM pages, the generated A4 page).

Peak RSS comes from /usr/bin/time around the child: a child of this script
that calls exec keeps the interpreter's own resident size as the floor of
its ru_maxrss (Linux carries the peak across exec), so os.wait4 reports
about 11 MB for jbig2dec, which takes 4.

The scripts import it from their own folder:

    sys.dont_write_bytecode = True
    sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
    import benchlib
"""
import glob
import os
import re
import shutil
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BIN = os.path.join(ROOT, "build", "release", "bin")
CORPUS = os.path.join(os.path.dirname(ROOT), "shared", "corpus")
GNU_TIME = "/usr/bin/time"
CONVERT = "/usr/bin/convert"  # another convert may come first on PATH
A4 = (2480, 3508)  # pixels at 300 dpi


def tool(name, given=None):
    """The absolute path of a tool: `given`, or `name` on PATH; exits when missing."""
    path = given or shutil.which(name)
    if not path or not os.access(path, os.X_OK):
        sys.exit(f"{name} not found" + (f" at {given}" if given else ""))
    return os.path.abspath(path)


def need(*names):
    """Exits unless every program is on PATH (or is an executable path)."""
    for name in names:
        if not shutil.which(name):
            sys.exit("missing " + name)


def spawn(argv, stdout=None, quiet=False):
    """Runs argv once, stdout to the file `stdout` (or nowhere), stderr
    nowhere when `quiet`; returns (seconds, exit code)."""
    out_fd = os.open(stdout or os.devnull, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    err_fd = os.open(os.devnull, os.O_WRONLY) if quiet else None
    try:
        actions = [(os.POSIX_SPAWN_DUP2, out_fd, 1)]
        if err_fd is not None:
            actions.append((os.POSIX_SPAWN_DUP2, err_fd, 2))
        start = time.perf_counter()
        pid = os.posix_spawnp(argv[0], argv, os.environ, file_actions=actions)
        _, status = os.waitpid(pid, 0)
        elapsed = time.perf_counter() - start
    finally:
        os.close(out_fd)
        if err_fd is not None:
            os.close(err_fd)
    return elapsed, os.waitstatus_to_exitcode(status)


def run(argv, stdout=None, quiet=False):
    """Runs argv once; returns its seconds. Exits when it fails."""
    elapsed, code = spawn(argv, stdout, quiet)
    if code != 0:
        sys.exit("failed: " + " ".join(argv))
    return elapsed


def best(argv, runs, stdout=None, quiet=False):
    """The best of `runs` timed runs, in seconds. Exits when one fails."""
    return min(run(argv, stdout, quiet) for _ in range(max(runs, 1)))


def peak_rss(argv, tmp):
    """Peak RSS in KiB of one run of argv, by /usr/bin/time; 0 without it."""
    if not os.access(GNU_TIME, os.X_OK):
        return 0
    out = os.path.join(tmp, "rss.txt")
    run([GNU_TIME, "-f", "%M", "-o", out] + argv)
    with open(out) as f:
        return int(f.read().split()[-1])


def measure(argv, runs, tmp, stdout=None):
    """(best seconds, peak RSS in KiB) over `runs` runs of argv, each under
    /usr/bin/time (which adds next to nothing to the time); None when a
    run fails. Without /usr/bin/time the RSS is 0."""
    wrapped = os.access(GNU_TIME, os.X_OK)
    out = os.path.join(tmp, "rss.txt")
    times, rss = [], 0
    for _ in range(max(runs, 1)):
        t, code = spawn(([GNU_TIME, "-f", "%M", "-o", out] if wrapped else []) + argv, stdout,
                        quiet=True)
        if code != 0:
            return None
        if wrapped:
            with open(out) as f:
                rss = max(rss, int(f.read().split()[-1]))
        times.append(t)
    return min(times), rss


def tiff_info(path):
    """(bits per sample, x resolution) of a TIFF's first page; 0 where unknown."""
    out = subprocess.run(["tiffinfo", path], capture_output=True, text=True).stdout
    bits = re.search(r"Bits/Sample: (\d+)", out)
    res = re.search(r"Resolution: ([\d.]+)", out)
    return (int(bits.group(1)) if bits else 0, float(res.group(1)) if res else 0.0)


def bilevel_scans(folder, dpi=300.0):
    """The 1-bit TIFFs at `dpi` under folder, sorted; exits when there are none."""
    need("tiffinfo")
    pages = sorted(p for p in glob.glob(os.path.join(folder, "**", "*.tif*"), recursive=True)
                   if p.endswith((".tif", ".tiff")) and tiff_info(p) == (1, dpi))
    if not pages:
        sys.exit(f"no {dpi:g}-dpi bi-level TIFF under {folder}")
    return pages


def pbm_size(path):
    """(width, height) of a binary PBM."""
    return read_pbm(path)[:2]


def read_pbm(path):
    """(width, height, packed rows) of a binary PBM."""
    with open(path, "rb") as f:
        data = f.read()
    m = re.match(rb"P4\s+(?:#[^\n]*\n\s*)*(\d+)\s+(\d+)\s", data)
    if not m:
        sys.exit("not a binary PBM: " + path)
    w, h = int(m.group(1)), int(m.group(2))
    return w, h, data[m.end():m.end() + (w + 7) // 8 * h]


def g4_strip_bytes(tif, tmp):
    """The data bytes of libtiff's CCITT G4 coding of a page, in one strip."""
    out = os.path.join(tmp, "libtiff-g4.tif")
    subprocess.run(["tiffcp", "-c", "g4", "-r", "1000000", tif, out], check=True,
                   stderr=subprocess.DEVNULL)
    return strip_bytes(out)


def strip_bytes(tif):
    """The byte count of a one-strip TIFF's strip, or its file size."""
    dump = subprocess.run(["tiffdump", tif], capture_output=True, text=True).stdout
    m = re.search(r"StripByteCounts \(279\) \w+ \(\d+\) 1<(\d+)>", dump)
    return int(m.group(1)) if m else os.path.getsize(tif)


def psnr(compare, a, b):
    """ImageMagick's PSNR of b against a, in dB (inf when identical)."""
    # compare prints the metric on stderr and exits 1 when the images differ.
    res = subprocess.run([compare, "-metric", "PSNR", a, b, "null:"], capture_output=True,
                         text=True)
    m = re.match(r"\s*([\d.]+|inf)", res.stderr)
    if not m:
        sys.exit(f"compare failed on {a} and {b}: {res.stderr.strip()}")
    return float("inf") if m.group(1) == "inf" else float(m.group(1))


def make_a4_pages(convert, tmp):
    """A seeded scan-like A4 page at 300 dpi, as PPM and PGM: smooth colour,
    noise, dark strokes, edges. [(label, path)]"""
    colour = os.path.join(tmp, "a4-colour.ppm")
    grey = os.path.join(tmp, "a4-grey.pgm")
    w, h = A4
    draw = []
    for i in range(60):  # lines of "text"
        y = 300 + i * 50
        draw += ["-draw", f"rectangle 200,{y} {200 + (i * 397) % 1900 + 100},{y + 14}"]
    subprocess.run([convert, "-seed", "17", "-size", f"{w}x{h}", "plasma:wheat-white",
                    "-blur", "0x3", "-attenuate", "0.25", "+noise", "Gaussian",
                    "-fill", "#202020"] + draw +
                   ["-fill", "#c03020", "-draw", "rectangle 1400,2600 2200,3200",
                    "-fill", "#2040a0", "-draw", "circle 700,2900 700,3250",
                    "-depth", "8", colour], check=True)
    subprocess.run([convert, colour, "-colorspace", "gray", "-depth", "8", grey], check=True)
    return [("A4 colour (generated)", colour), ("A4 grey (generated)", grey)]


def colour_scans(convert, identify, corpus, tmp):
    """The colour and grey corpus scans (bi-level ones left out) as PPM/PGM.
    [(label, path)]"""
    out = []
    scans = os.path.join(corpus, "scans")
    if not os.path.isdir(scans):
        print(f"note: no corpus scans at {scans}", file=sys.stderr)
        return out
    for folder, _, files in sorted(os.walk(scans)):
        for name in sorted(files):
            path = os.path.join(folder, name)
            info = subprocess.run([identify, "-format", "%[type] %z", path + "[0]"],
                                  capture_output=True, text=True)
            if info.returncode != 0:
                continue
            kind = info.stdout.split()[0] if info.stdout.split() else ""
            if kind.startswith("Bilevel") or not kind:
                continue
            grey = kind.startswith("Grayscale")
            dest = os.path.join(tmp, os.path.splitext(name)[0] + (".pgm" if grey else ".ppm"))
            conv = [convert, path + "[0]", "-alpha", "off"]
            conv += ["-colorspace", "gray"] if grey else ["-colorspace", "sRGB", "-type",
                                                          "TrueColor"]
            subprocess.run(conv + ["-depth", "8", dest], check=True)
            out.append((name, dest))
    return out


def djvu_documents(corpus):
    """Every complete DjVu document under corpus/djvu, as (name relative to
    it, path); indirect indexes whose components are missing on purpose
    are left out."""
    docs = []
    base = os.path.join(corpus, "djvu")
    for folder, _, files in sorted(os.walk(base)):
        for name in sorted(files):
            if not name.endswith(".djvu"):
                continue
            if folder.endswith("_indirect") and name == "index.djvu":
                continue
            path = os.path.join(folder, name)
            docs.append((os.path.relpath(path, base), path))
    return docs


def only(items, substring, label=lambda item: item[0]):
    """The items whose label holds `substring` (all when it is empty)."""
    return [i for i in items if not substring or substring in label(i)]
