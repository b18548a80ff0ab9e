#!/usr/bin/env python3
"""Times RESTORE, SAVE and start-up with a big klyve.wks, builds side by side.

    python3 bench/workspace_restore.py NEW_KLYVE [--base OLD_KLYVE] [-n RUNS] [IMAGE ...]

The images come from bench/workspace_images.lsp (cons, fix, mix: 10^6 conses
each), written by OLD_KLYVE when given (else by NEW_KLYVE) in a scratch
directory. Per image, each a whole fresh process with the input piped in:
  restore   (restore "IMAGE") (exit)
  save      (restore "IMAGE") (save "copy") (exit): the SAVE, plus the restore
  start-up  (exit), with the image as klyve.wks in the working directory
and, once, the start-up without a klyve.wks. The builds run alternately,
A B A B, RUNS times each (default 11); the medians and NEW / OLD are printed.
The machine is shared and noisy: read the ratios of one run, never a time.
Not a test, and never run by one.
"""
import os, shutil, statistics, subprocess, sys, tempfile, time

here = os.path.dirname(os.path.abspath(__file__))


def run(binary, cwd, text):
    start = time.perf_counter()
    proc = subprocess.run([binary], cwd=cwd, input=text.encode(), stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT)
    wall = time.perf_counter() - start
    return wall, proc.stdout.decode('latin-1')


def main():
    args = sys.argv[1:]
    if not args:
        sys.exit(__doc__)
    binaries = [os.path.abspath(args.pop(0))]
    runs = 11
    while args and args[0] in ('--base', '-n'):
        flag, value = args[0], args[1]
        args = args[2:]
        if flag == '--base':
            binaries.append(os.path.abspath(value))
        else:
            runs = int(value)
    images = args or ['cons', 'fix', 'mix']
    work = tempfile.mkdtemp(prefix='klyve-wsbench-')
    try:
        subprocess.run([binaries[-1], os.path.join(here, 'workspace_images.lsp')], cwd=work,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=True)
        empty = os.path.join(work, 'empty')
        os.mkdir(empty)
        rows = []
        for image in images:
            start = os.path.join(work, 'start-' + image)
            os.mkdir(start)
            shutil.copy(os.path.join(work, image + '.wks'), os.path.join(start, 'klyve.wks'))
            print('%s.wks: %d bytes' % (image, os.path.getsize(os.path.join(work, image + '.wks'))))
            rows += [('restore ' + image, work, '(restore "%s")\n(exit)\n' % image),
                     ('save ' + image, work, '(restore "%s")\n(save "copy")\n(exit)\n' % image),
                     ('start-up ' + image, start, '(exit)\n')]
        rows.append(('start-up none', empty, '(exit)\n'))
        print('%-16s %10s %10s %7s' % ('', 'new s', 'base s' if len(binaries) > 1 else '', 'new/base'))
        for name, cwd, text in rows:
            times = [[] for _ in binaries]
            outputs = [None for _ in binaries]
            for _ in range(runs):
                for i, binary in enumerate(binaries):
                    wall, out = run(binary, cwd, text)
                    times[i].append(wall)
                    outputs[i] = out
            if len(set(outputs)) != 1:
                sys.exit('%s: the builds printed different output:\n%s' % (name, '\n---\n'.join(outputs)))
            med = [statistics.median(t) for t in times]
            if len(med) > 1:
                print('%-16s %10.4f %10.4f %7.2f' % (name, med[0], med[1], med[0] / med[1]))
            else:
                print('%-16s %10.4f' % (name, med[0]))
    finally:
        shutil.rmtree(work)


if __name__ == '__main__':
    main()
