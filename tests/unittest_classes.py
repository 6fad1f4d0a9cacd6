"""Prints the unittest.TestCase classes of a suite file that hold test methods, one a line, in the file's order.

CMake runs it at configure time to give each class a test of its own, so a
class added to a suite runs without being listed anywhere. The file is read,
never imported: importing would run the suite's module code (environment
lookups, helpers that start programs) on the build machine. Base classes are
followed within the file and into modules beside it (`import desktop` then
`desktop.LayerChecks`).

  unittest_classes.py SUITE.py"""

import ast
import os
import sys

TEST_CASE = ("unittest.TestCase", "TestCase")


class Suite:
    def __init__(self, path):
        self.folder = os.path.dirname(os.path.abspath(path))
        self.modules = {}
        self.classes = self.module(os.path.splitext(os.path.basename(path))[0])

    def module(self, name):
        """The module's top-level classes by name, or None where there is no such file beside the suite."""
        if name not in self.modules:
            path = os.path.join(self.folder, name + ".py")
            self.modules[name] = None
            if os.path.isfile(path):
                with open(path, encoding="utf-8") as f:
                    tree = ast.parse(f.read(), path)
                self.modules[name] = {node.name: (name, node) for node in tree.body if isinstance(node, ast.ClassDef)}
        return self.modules[name]

    def bases(self, module, node):
        """The base classes that can be found, as (module, node); the text of each other one."""
        found, others = [], []
        for base in node.bases:
            text = ast.unparse(base)
            where, _, name = text.rpartition(".")
            classes = self.module(where or module) or {}
            if name in classes:
                found.append(classes[name])
            else:
                others.append(text)
        return found, others

    def is_test_case(self, module, node):
        found, others = self.bases(module, node)
        return any(text in TEST_CASE for text in others) or any(self.is_test_case(*base) for base in found)

    def has_tests(self, module, node):
        # unittest's default testMethodPrefix.
        if any(isinstance(item, (ast.FunctionDef, ast.AsyncFunctionDef)) and item.name.startswith("test")
               for item in node.body):
            return True
        return any(self.has_tests(*base) for base in self.bases(module, node)[0])

    def test_classes(self):
        return [name for name, (module, node) in self.classes.items()
                if self.is_test_case(module, node) and self.has_tests(module, node)]


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__.rsplit("\n\n", 1)[-1])
    print("\n".join(Suite(sys.argv[1]).test_classes()))


if __name__ == "__main__":
    main()
