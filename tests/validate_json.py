#!/usr/bin/env python3
"""Validates JSON documents against the kit's committed schemas.

Usage: validate_json.py SCHEMA_DIR SCHEMA_FILE DOCUMENT...
Every schema in SCHEMA_DIR is known by its $id, so that one may refer to
another. Exit status 0 when every document is valid, 1 when one is not, 77
when the jsonschema module is missing.
"""
import json
import os
import sys

try:
    import jsonschema
except ImportError:
    print("SKIP: python3-jsonschema is not installed (.ci/install-deps installs it)")
    sys.exit(77)


def main():
    schema_dir, schema_file, documents = sys.argv[1], sys.argv[2], sys.argv[3:]
    schemas = []
    for name in sorted(os.listdir(schema_dir)):
        if name.endswith(".schema.json"):
            with open(os.path.join(schema_dir, name), encoding="utf-8") as f:
                schemas.append(json.load(f))
    with open(os.path.join(schema_dir, schema_file), encoding="utf-8") as f:
        schema = json.load(f)
    cls = jsonschema.validators.validator_for(schema)
    cls.check_schema(schema)
    try:  # jsonschema 4.18 and later
        from referencing import Registry, Resource

        registry = Registry().with_resources(
            (s["$id"], Resource.from_contents(s)) for s in schemas)
        validator = cls(schema, registry=registry)
    except ImportError:  # Debian 12's 4.10
        resolver = jsonschema.RefResolver.from_schema(
            schema, store={s["$id"]: s for s in schemas})
        validator = cls(schema, resolver=resolver)
    status = 0
    for path in documents:
        with open(path, encoding="utf-8") as f:
            document = json.load(f)
        for error in validator.iter_errors(document):
            print(f"{path}: {'/'.join(map(str, error.absolute_path))}: {error.message}")
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
