"""The Homebrew formula made by scripts/formula.sh: Ruby accepts it, it names the source
archive the script made with that archive's checksum, it builds what it should, and the
lines its test pipes into kavra-mcp give, through the built binary, what the test
matches.

    python3 formula_test.py SOURCE_DIR KAVRA_MCP
"""
import hashlib
import json
import os
import re
import subprocess
import sys
import tarfile
import tempfile
import unittest

SOURCE_DIR, KAVRA_MCP = sys.argv[1:3]


def project_version():
    with open(os.path.join(SOURCE_DIR, "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"^project\(kavra_mcp VERSION ([0-9.]+) ", f.read(), re.M).group(1)


def ruby_string(literal):
    """The value of a double-quoted Ruby string literal without interpolation."""
    return re.sub(r"\\(.)", r"\1", literal)


class FormulaTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.out = tempfile.TemporaryDirectory()
        made = subprocess.run([os.path.join(SOURCE_DIR, "scripts/formula.sh"), cls.out.name],
                              capture_output=True, text=True, check=True)
        cls.formula_path, cls.archive_path = made.stdout.split()
        with open(cls.formula_path, encoding="utf-8") as f:
            cls.formula = f.read()
        cls.version = project_version()

    @classmethod
    def tearDownClass(cls):
        cls.out.cleanup()

    def test_ruby_accepts_it(self):
        check = subprocess.run(["ruby", "-c", self.formula_path], capture_output=True, text=True)
        self.assertEqual((check.returncode, check.stdout), (0, "Syntax OK\n"), check.stderr)

    def test_it_names_the_archive_and_its_checksum(self):
        url = re.search(r'^  url "([^"]+)"$', self.formula, re.M).group(1)
        sha256 = re.search(r'^  sha256 "([0-9a-f]{64})"$', self.formula, re.M).group(1)
        # Homebrew takes the formula's version from the archive's name.
        self.assertTrue(url.endswith(f"/kavra-mcp-{self.version}.tar.gz"), url)
        self.assertEqual(os.path.basename(self.archive_path), f"kavra-mcp-{self.version}.tar.gz")
        with open(self.archive_path, "rb") as f:
            self.assertEqual(sha256, hashlib.sha256(f.read()).hexdigest())
        with tarfile.open(self.archive_path) as archive:
            names = archive.getnames()
        for name in ("CMakeLists.txt", "src/gateway/main.cpp", "packaging/kavra-mcp.1.in", "LICENSE"):
            self.assertIn(f"kavra-mcp-{self.version}/{name}", names)

    def test_it_builds_the_gateway_alone_with_its_manual_page(self):
        for line in ('  depends_on "cmake" => :build\n', '  depends_on "fast_float" => :build\n',
                     '  uses_from_macos "curl"\n', '  license "MIT"\n',
                     '    system "cmake", "--install", "build", "--component", "gateway"\n'):
            self.assertIn(line, self.formula)
        options = re.findall(r'"-D(KAVRA_[A-Z_]+)=(ON|OFF)"', self.formula)
        self.assertEqual(dict(options), {"KAVRA_TESTS": "OFF", "KAVRA_BENCH": "OFF", "KAVRA_DEMO_DAEMON": "OFF",
                                         "KAVRA_MIMALLOC": "ON"})
        # Each option it sets is one the build has.
        with open(os.path.join(SOURCE_DIR, "CMakeLists.txt"), encoding="utf-8") as f:
            declared = set(re.findall(r"^option\((KAVRA_[A-Z_]+) ", f.read(), re.M))
        self.assertLessEqual({name for name, _ in options}, declared)
        self.assertIn('  depends_on "mimalloc"\n', self.formula)

    def test_its_test_passes_through_the_built_binary(self):
        test = re.search(r"^  test do\n(.*?)^  end\n", self.formula, re.M | re.S).group(1)
        expected_version = re.search(r'assert_equal "kavra-mcp #\{version\}", shell_output\("#\{bin\}/kavra-mcp --version"\)\.strip',
                                     test)
        self.assertIsNotNone(expected_version, test)
        version = subprocess.run([KAVRA_MCP, "--version"], capture_output=True, text=True, check=True).stdout
        self.assertEqual(version.strip(), f"kavra-mcp {self.version}")

        lines = re.search(r"json = <<~JSON\n(.*?)^ *JSON\n", test, re.M | re.S).group(1).splitlines()
        lines = [line.strip() + "\n" for line in lines]
        self.assertEqual([json.loads(line)["method"] for line in lines], ["initialize", "tools/list"])
        match = re.search(r'assert_match ("(?:[^"\\]|\\.)*"), pipe_output\(bin/"kavra-mcp", json, 0\)', test)
        self.assertIsNotNone(match, test)
        # pipe_output with 0: the exit status must be 0.
        piped = subprocess.run([KAVRA_MCP], input="".join(lines), capture_output=True, text=True, env={})
        self.assertEqual((piped.returncode, piped.stderr), (0, ""))
        self.assertIn(ruby_string(match.group(1)[1:-1]), piped.stdout)
        answers = [json.loads(line) for line in piped.stdout.splitlines()]
        self.assertEqual([(a["id"], "result" in a) for a in answers], [(1, True), (2, True)])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
