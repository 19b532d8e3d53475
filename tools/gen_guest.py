#!/usr/bin/env python3
"""Generates the guest-function declarations and, per program image, the
function table, the symbol table and the stand-ins of unbuilt functions.

  gen_guest.py decls FUNCTIONS SYMBOLS OUT_HEADER
  gen_guest.py image FUNCTIONS SYMBOLS SOURCE_LIST OUT_DIR

A definition is recognised as `void rt::f_XXXXXXXX(rt::Ctx& ...)` (or
`..._orig`). Files are only rewritten when their text changes, so adding one
guest function recompiles the image's table and nothing else.
"""
import os
import re
import sys

STUB_PARTS = 4

DEF_RE = re.compile(r'^[ \t]*void[ \t]+rt::f_([0-9A-F]{8})(_orig)?[ \t]*\([ \t]*rt::Ctx[ \t]*&', re.M)
UNQUALIFIED_RE = re.compile(r'^[ \t]*void[ \t]+f_[0-9A-Fa-f]{8}(?:_orig)?[ \t]*\([^;{]*\)[ \t]*(?:\{|$)', re.M)
REF_RE = re.compile(r'\bf_([0-9A-F]{8})\b(?!_orig)')


def fail(msg):
    sys.stderr.write('gen_guest: ' + msg + '\n')
    sys.exit(1)


def read_functions(path):
    addrs = []
    seen = set()
    with open(path) as f:
        for n, line in enumerate(f, 1):
            text = line.split('#', 1)[0].strip()
            if not text:
                continue
            if not re.fullmatch(r'[0-9A-F]{8}', text):
                sys.stderr.write(f'{path}:{n}: "{text}" is not an address of eight upper-case hex digits; skipped\n')
                continue
            if text not in seen:
                seen.add(text)
                addrs.append(text)
    return sorted(addrs, key=lambda a: int(a, 16))


def read_symbols(path):
    rows = []
    with open(path) as f:
        for n, line in enumerate(f, 1):
            text = line.split('#', 1)[0].strip()
            if not text:
                continue
            parts = text.split()
            if len(parts) not in (2, 3) or not re.fullmatch(r'[0-9A-Fa-f]{8}', parts[0]) \
                    or not re.fullmatch(r'[A-Za-z_][A-Za-z0-9_]*', parts[1]) \
                    or (len(parts) == 3 and parts[2] != 'hook'):
                sys.stderr.write(f'{path}:{n}: expected "ADDRESS Name" or "ADDRESS Name hook", got "{text}"; skipped\n')
                continue
            rows.append((parts[0].upper(), parts[1], len(parts) == 3))
    return rows


def write_if_changed(path, text):
    try:
        with open(path) as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = path + '.tmp'
    with open(tmp, 'w') as f:
        f.write(text)
    os.replace(tmp, path)


def hooked(symbols, functions):
    known = set(functions)
    out = []
    for addr, name, hook in symbols:
        if hook:
            if addr not in known:
                fail(f'hooked symbol {name} at {addr} is not in the function list')
            out.append((addr, name))
    return out


def decls(functions, symbols, out):
    hooks = hooked(symbols, functions)
    lines = ['// Generated from the guest-function list; do not edit.',
             '#pragma once', '', '#include "runtime/ctx.h"', '', 'namespace rt {']
    lines += [f'void f_{a}(Ctx& ctx);' for a in functions]
    lines += [f'void f_{a}_orig(Ctx& ctx);' for a, _ in hooks]
    lines += [f'void hle_{n}(Ctx& ctx);' for _, n in hooks]
    lines += ['}  // namespace rt', '', '// Row of each guest function in rt::g_funcTable and rt::g_fnFlags.', 'namespace idx {']
    lines += [f'constexpr u32 f_{a} = {i};' for i, a in enumerate(functions)]
    lines += ['}  // namespace idx', '']
    write_if_changed(out, '\n'.join(lines))


def scan(sources):
    defined, origs, refs = set(), set(), set()
    for path in sources:
        with open(path, errors='replace') as f:
            text = f.read()
        for m in UNQUALIFIED_RE.finditer(text):
            line = text.count('\n', 0, m.start()) + 1
            fail(f'{path}:{line}: define guest functions qualified, as "void rt::f_XXXXXXXX(rt::Ctx& ctx)"')
        for m in DEF_RE.finditer(text):
            (origs if m.group(2) else defined).add(m.group(1))
        refs.update(REF_RE.findall(text))
    return defined, origs, refs


def image(functions, symbols, source_list, out_dir):
    with open(source_list) as f:
        sources = [line.strip() for line in f if line.strip()]
    defined, origs, refs = scan(sources)
    known = set(functions)
    index = {a: i for i, a in enumerate(functions)}
    for a in sorted(defined | origs):
        if a not in known:
            fail(f'rt::f_{a} is defined but {a} is not in the guest-function list')
    hooks = hooked(symbols, functions)

    table = ['// Generated for one program image; do not edit.',
             '#include "guest/functions.h"', '#include "runtime/functable.h"', '#include "runtime/symbols.h"', '',
             f'const u32 rt::g_funcCount = {len(functions)};',
             f'u8 rt::g_fnFlags[{len(functions)}];', '',
             'const rt::FuncEntry rt::g_funcTable[] = {']
    table += [f'    {{0x{a}u, {"&rt::f_" + a if a in defined else "nullptr"}}},' for a in functions]
    table += ['};', '', 'const rt::FuncEntry rt::g_origTable[] = {']
    table += [f'    {{0x{a}u, &rt::f_{a}_orig}},' for a, _ in hooks]
    table += ['    {0, nullptr},', '};', '', 'const rt::SymName rt::g_symNames[] = {']
    table += [f'    {{0x{a}u, "{n}"}},' for a, n, _ in symbols]
    table += ['    {0, nullptr},', '};', '']
    write_if_changed(os.path.join(out_dir, 'table.cpp'), '\n'.join(table))

    stubs = [a for a in functions if a not in defined]
    orig_stubs = [a for a, _ in hooks if a not in origs]
    # A stub's file is fixed by its row, so building one function rewrites one file.
    for part in range(STUB_PARTS):
        body = ['// Generated for one program image: stand-ins of the guest functions that', '// are not built into it; do not edit.',
                '#include "guest/functions.h"', '#include "runtime/functable.h"', '']
        for a in (a for a in stubs if index[a] % STUB_PARTS == part):
            body.append(f'void rt::f_{a}(rt::Ctx& ctx) {{ rt::unbuiltCall(ctx, 0x{a}u, {index[a]}u); }}')
        if part == 0:
            for a in orig_stubs:
                body.append(f'void rt::f_{a}_orig(rt::Ctx& ctx) {{ rt::unbuiltBody(ctx, 0x{a}u); }}')
        write_if_changed(os.path.join(out_dir, f'unbuilt_{part}.cpp'), '\n'.join(body) + '\n')

    missing = sorted(refs - defined, key=lambda a: int(a, 16))
    report = [f'{len(defined)} of {len(functions)} guest functions built; '
              f'{len(missing)} referenced by built code but not built:'] + [f'  {a}' for a in missing]
    write_if_changed(os.path.join(out_dir, 'unbuilt.txt'), '\n'.join(report) + '\n')


def main(argv):
    if len(argv) == 5 and argv[1] == 'decls':
        decls(read_functions(argv[2]), read_symbols(argv[3]), argv[4])
    elif len(argv) == 6 and argv[1] == 'image':
        image(read_functions(argv[2]), read_symbols(argv[3]), argv[4], argv[5])
    else:
        fail(__doc__)


if __name__ == '__main__':
    main(sys.argv)
