"""Checks that `vtprop link` streams: its peak memory for 60 000 rows fed through a pipe is
that of 3 000 rows, not 20 times more (the input alone is about 40 MB), and every row comes
out, in order.

usage: check_streaming.py VTPROP
"""
import resource
import subprocess
import sys
import threading


def row(k):
    profile = ', '.join('%.1f' % (200 + (k * 7 + i * 13) % 97) for i in range(101))
    return '{"id": "%d", "frequency_mhz": %d, "distance_km": 10, "profile": [%s]}\n' % (
        k, 100 + k % 900, profile)


def run(vtprop, rows):
    """Peak resident memory in kB of one run on `rows` rows and the number of rows out."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    process = subprocess.Popen([vtprop, 'link', '-', '--format', 'jsonl', '--output-format',
                                'csv', '--quiet', '--threads', '4'],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE)

    def feed():
        for k in range(rows):
            process.stdin.write(row(k).encode())
        process.stdin.close()

    writer = threading.Thread(target=feed)
    writer.start()
    count = 0
    expected_id = 0
    for line in process.stdout:
        if count > 0:
            if not line.startswith(b'%d,' % expected_id):
                sys.exit('row %d out of order: %r' % (expected_id, line[:40]))
            expected_id += 1
        count += 1
    writer.join()
    if process.wait() != 0:
        sys.exit('vtprop link failed with status %d' % process.returncode)
    peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    if peak < before:
        sys.exit('cannot measure the peak memory')
    return peak, count - 1


def main():
    vtprop = sys.argv[1]
    small, small_rows = run(vtprop, 3000)
    # RUSAGE_CHILDREN keeps the largest child's peak: the large run must not raise it much.
    large, large_rows = run(vtprop, 60000)
    if small_rows != 3000 or large_rows != 60000:
        sys.exit('rows out: %d and %d' % (small_rows, large_rows))
    print('peak memory: %d kB for 3000 rows, %d kB after 60000 rows' % (small, large))
    if large > small + 16 * 1024:
        sys.exit('the peak grew by %d kB: the input is not streamed' % (large - small))


main()
