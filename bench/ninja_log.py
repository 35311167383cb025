#!/usr/bin/env python3
"""Where a build's time went, from its .ninja_log: wall time, the sum of
the steps' times, how many steps ran at once in each 30 s, the longest
steps, the last to finish, and the links.

    bench/ninja_log.py BUILD_DIR/.ninja_log

A step with several outputs is listed once per output (ninja logs each),
so the "at once" counts are a little high where moc and rcc steps run."""
import sys


def main():
    rows = {}
    for line in open(sys.argv[1]):
        if line.startswith('#'):
            continue
        start, end, _, out, _ = line.rstrip('\n').split('\t')
        rows[out] = (int(start), int(end), out)  # the last run of each output
    rows = sorted(rows.values())
    span = max(e for _, e, _ in rows)
    total = sum(e - s for s, e, _ in rows)
    print('steps %d, wall %.0f s, steps\' time %.0f s, %.2f at once on average'
          % (len(rows), span / 1000, total / 1000, total / span))
    width = 30000
    for b in range(0, span, width):
        busy = sum(max(0, min(e, b + width) - max(s, b)) for s, e, _ in rows) / width
        done = sum(1 for _, e, _ in rows if b <= e < b + width)
        print('%4d-%4d s: %4.1f at once, %3d finished' % (b / 1000, (b + width) / 1000, busy, done))
    show = lambda title, sel: (print(title), [print('%6.1f s  %6.1f-%6.1f  %s' % ((e - s) / 1000, s / 1000, e / 1000, o))
                                                 for s, e, o in sel])
    show('longest steps', sorted(rows, key=lambda r: r[0] - r[1])[:10])
    show('last to finish', sorted(rows, key=lambda r: -r[1])[:10])
    links = [r for r in rows if r[2].startswith('bin/') or r[2].endswith(('.a', '.so'))]
    print('links and archives: %d, %.0f s in all' % (len(links), sum(e - s for s, e, _ in links) / 1000))


if __name__ == '__main__':
    main()
