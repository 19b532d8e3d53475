#!/usr/bin/env python3
"""The guest-table generator: what it builds from sources, and how it treats
bad lines in its input files."""
import os
import subprocess
import sys
import tempfile
import unittest

GEN = os.path.join(os.path.dirname(__file__), '..', '..', 'tools', 'gen_guest.py')


class GenGuest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.d = self.dir.name
        self.functions = self.file('functions.txt', '# list\n80001000\n7F000000\n80001008\n')
        self.symbols = self.file('symbols.txt', '80001008 Hooked hook\n7F000000 Named\n')

    def tearDown(self):
        self.dir.cleanup()

    def file(self, name, text):
        path = os.path.join(self.d, name)
        with open(path, 'w') as f:
            f.write(text)
        return path

    def run_gen(self, *args):
        return subprocess.run([sys.executable, GEN, *args], capture_output=True, text=True)

    def image(self, source_text):
        src = self.file('a.cpp', source_text)
        lst = self.file('sources.txt', src + '\n')
        out = os.path.join(self.d, 'img')
        return self.run_gen('image', self.functions, self.symbols, lst, out), out

    def read(self, *parts):
        with open(os.path.join(self.d, *parts)) as f:
            return f.read()

    def test_declarations_are_sorted_with_stable_rows(self):
        header = os.path.join(self.d, 'guest', 'functions.h')
        r = self.run_gen('decls', self.functions, self.symbols, header)
        self.assertEqual(r.returncode, 0, r.stderr)
        text = self.read('guest', 'functions.h')
        self.assertIn('constexpr u32 f_7F000000 = 0;', text)
        self.assertIn('constexpr u32 f_80001008 = 2;', text)
        self.assertIn('void f_80001008_orig(Ctx& ctx);', text)
        self.assertIn('void hle_Hooked(Ctx& ctx);', text)

    def test_table_holds_defined_functions_and_stubs_the_rest(self):
        r, out = self.image('void rt::f_80001000(rt::Ctx& ctx)\n{\n    rt::f_7F000000(ctx);\n}\n')
        self.assertEqual(r.returncode, 0, r.stderr)
        table = self.read('img', 'table.cpp')
        self.assertIn('{0x80001000u, &rt::f_80001000},', table)
        self.assertIn('{0x7F000000u, nullptr},', table)
        self.assertIn('{0x80001008u, &rt::f_80001008_orig},', table)
        stubs = ''.join(self.read('img', f'unbuilt_{i}.cpp') for i in range(4))
        self.assertIn('void rt::f_7F000000(rt::Ctx& ctx) { rt::unbuiltCall(ctx, 0x7F000000u, 0u); }', stubs)
        self.assertNotIn('void rt::f_80001000(', stubs)
        self.assertIn('rt::unbuiltBody(ctx, 0x80001008u)', stubs)
        self.assertIn('  7F000000', self.read('img', 'unbuilt.txt'))

    def test_unchanged_output_is_not_rewritten(self):
        r, out = self.image('void rt::f_80001000(rt::Ctx& ctx) {}\n')
        before = os.stat(os.path.join(out, 'table.cpp')).st_mtime_ns
        r, out = self.image('void rt::f_80001000(rt::Ctx& ctx) { /* edited body */ }\n')
        self.assertEqual(os.stat(os.path.join(out, 'table.cpp')).st_mtime_ns, before)

    def test_bad_list_and_symbol_lines_are_reported_and_skipped(self):
        self.functions = self.file('functions.txt', '80001000\n8000100G\n7f000000\n')
        self.symbols = self.file('symbols.txt', '80001000 Good\nnot a line at all\n80001000 Bad kind\n')
        r, out = self.image('')
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn('functions.txt:2: "8000100G" is not an address', r.stderr)
        self.assertIn('functions.txt:3: "7f000000" is not an address', r.stderr)
        self.assertIn('symbols.txt:2: expected "ADDRESS Name" or "ADDRESS Name hook", got "not a line at all"', r.stderr)
        self.assertIn('symbols.txt:3:', r.stderr)
        self.assertIn('{0x80001000u, "Good"},', self.read('img', 'table.cpp'))

    def test_definitions_must_be_qualified_and_listed(self):
        r, _ = self.image('namespace rt {\nvoid f_80001000(Ctx& ctx)\n{\n}\n}\n')
        self.assertNotEqual(r.returncode, 0)
        self.assertIn('a.cpp:2: define guest functions qualified', r.stderr)
        r, _ = self.image('void rt::f_80002000(rt::Ctx& ctx) {}\n')
        self.assertNotEqual(r.returncode, 0)
        self.assertIn('80002000 is not in the guest-function list', r.stderr)


if __name__ == '__main__':
    unittest.main()
