#!/usr/bin/env python3
"""Compares the upgrader with the reference tools on this machine.

Download: a 200 MB file from a loopback server, our engine against `curl`,
both writing the file to disk; the time and the peak memory (resident set) of
each. Unpacking: a 7z and a zip archive of the same content, ours against `7zz x`
and `unzip`. Run by hand after building bench_upgrade:

    cmake --build build --target bench_upgrade && bench/upgrade/run_bench.py build
"""
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, "..", "..", "testing", "http_server.py")


def measured(command, env=None, stdout=subprocess.DEVNULL):
    """Runs command to its end: (seconds, peak resident set in MiB).

    The peak comes from /usr/bin/time: a child started straight from this
    process would inherit this process's own high-water mark (the 200 MB
    written above) as its starting figure.
    """
    fd, rss_file = tempfile.mkstemp(prefix="rss_")
    os.close(fd)
    try:
        start = time.perf_counter()
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", rss_file] + command, env=env, stdout=stdout, check=True)
        seconds = time.perf_counter() - start
        with open(rss_file) as f:
            return seconds, int(f.read().split()[-1]) / 1024.0
    finally:
        os.remove(rss_file)


def best_of(runs, command, **kwargs):
    results = [measured(command, **kwargs) for _ in range(runs)]
    return min(t for t, _ in results), max(m for _, m in results)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    bench = os.path.join(build, "bench", "upgrade", "bench_upgrade")
    work = tempfile.mkdtemp(prefix="upgrade_bench_")
    try:
        www = os.path.join(work, "www")
        os.makedirs(www)
        with open(os.path.join(www, "big.bin"), "wb") as f:
            f.write(os.urandom(200 * 1024 * 1024))

        # Content to pack: some incompressible data, many text files, a few folders.
        content = os.path.join(work, "content")
        rng = random.Random(1)
        for d in range(20):
            folder = os.path.join(content, "dir%02d" % d)
            os.makedirs(folder)
            for i in range(50):
                words = " ".join(rng.choice(["alpha", "beta", "gamma", "delta", "frame", "clump"]) for _ in range(4000))
                with open(os.path.join(folder, "f%03d.txt" % i), "w") as f:
                    f.write(words)
        with open(os.path.join(content, "blob.bin"), "wb") as f:
            f.write(os.urandom(40 * 1024 * 1024))
        archive_7z = os.path.join(work, "a.7z")
        archive_zip = os.path.join(work, "a.zip")
        subprocess.run(["7zz", "a", "-bd", archive_7z, "."], cwd=content, check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["7zz", "a", "-bd", "-tzip", "-mm=Deflate", archive_zip, "."], cwd=content, check=True,
                       stdout=subprocess.DEVNULL)

        port_file = os.path.join(work, "port")
        server = subprocess.Popen([sys.executable, SERVER, "--root", www, "--port-file", port_file, "--lifetime", "900"])
        try:
            while not os.path.exists(port_file):
                time.sleep(0.05)
            url = "http://127.0.0.1:%s/files/big.bin" % open(port_file).read()
            curl, curl_rss = best_of(3, ["curl", "-s", "-o", "/dev/null", url])
            # Holding the bytes costs page faults that /dev/null never pays; a file is the like-for-like result.
            curl_file, curl_file_rss = best_of(3, ["curl", "-s", "-o", os.path.join(work, "dl.bin"), url])
            out = os.path.join(work, "x")
            seven, _ = best_of(3, ["7zz", "x", "-bd", "-y", "-o" + out, archive_7z])
            shutil.rmtree(out, ignore_errors=True)
            unzip, _ = best_of(3, ["unzip", "-q", "-o", archive_zip, "-d", out])
            shutil.rmtree(out, ignore_errors=True)

            env = dict(os.environ, UPGRADE_BENCH_URL=url, UPGRADE_BENCH_7Z=archive_7z, UPGRADE_BENCH_ZIP=archive_zip,
                       UPGRADE_BENCH_OUT=os.path.join(work, "upgrade.rtp"))
            ours = {}
            ours_rss = {}
            # One process per benchmark, so that each peak memory figure is its own.
            for name in ("download", "unpack_7z", "unpack_zip"):
                result_file = os.path.join(work, name + ".json")
                with open(result_file, "w") as f:
                    _, ours_rss[name] = measured([bench, "--benchmark_format=json", "--benchmark_filter=^%s/" % name],
                                                 env=env, stdout=f)
                with open(result_file) as f:
                    ours.update({b["name"]: b["real_time"] / 1000.0 for b in json.load(f)["benchmarks"]})
            # curl once more after ours, so that a busy moment on the machine does not favour one side.
            again, again_rss = best_of(3, ["curl", "-s", "-o", os.path.join(work, "dl.bin"), url])
            curl_file, curl_file_rss = min(curl_file, again), max(curl_file_rss, again_rss)
        finally:
            server.kill()
            server.wait()

        def line(what, reference_name, reference, mine, memory=""):
            print("%-10s %-9s %7.3f s   ours %7.3f s   speed ratio (ours/reference) %.2f%s"
                  % (what, reference_name, reference, mine, reference / mine, memory))

        print("200 MB download on loopback; archives of %d MB content" % (sum(
            os.path.getsize(os.path.join(r, f)) for r, _, fs in os.walk(content) for f in fs) // (1 << 20)))
        download = min(t for n, t in ours.items() if n.startswith("download"))
        line("download", "curl>null", curl, download,
             "   peak RSS curl %.1f MiB, ours %.1f MiB" % (curl_rss, ours_rss["download"]))
        line("download", "curl>file", curl_file, download,
             "   peak RSS curl %.1f MiB, ours %.1f MiB" % (curl_file_rss, ours_rss["download"]))
        line("7z", "7zz x", seven, min(t for n, t in ours.items() if n.startswith("unpack_7z")))
        line("zip", "unzip", unzip, min(t for n, t in ours.items() if n.startswith("unpack_zip")))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
