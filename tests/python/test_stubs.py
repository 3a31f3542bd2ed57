"""The stubs installed beside the module name what the module has."""
import ast
import os

import qbxflash


def stub_names():
    """The stubs' top-level names, and each class's own."""
    path = os.path.join(os.path.dirname(qbxflash.__file__), "qbxflash.pyi")
    with open(path) as stubs:
        tree = ast.parse(stubs.read())
    names = {}
    for node in tree.body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            members = set()
            for item in getattr(node, "body", []):
                if isinstance(item, ast.FunctionDef):
                    members.add(item.name)
                elif isinstance(item, ast.AnnAssign):
                    members.add(item.target.id)
            names[node.name] = members
    return names


def test_the_stubs_name_the_modules_classes_functions_and_their_members():
    stubs = stub_names()
    public = {name for name in dir(qbxflash) if not name.startswith("_")}
    assert set(stubs) == public
    for name, members in stubs.items():
        thing = getattr(qbxflash, name)
        if isinstance(thing, type) and not issubclass(thing, Exception):
            assert members == {member for member in vars(thing) if not member.startswith("_")
                               or member in ("__enter__", "__exit__")}, name
