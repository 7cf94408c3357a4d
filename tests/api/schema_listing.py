"""Lists the API schema from a compiled descriptor set and compares it with the
expected listing, so that a change that would break the Python client (a field
number, name, type, label, oneof, map, enum value, import or file name) fails.

usage: schema_listing.py DESCRIPTOR_SET [EXPECTED_LISTING]
Without EXPECTED_LISTING the listing is printed.
"""
import difflib
import sys

from google.protobuf import descriptor_pb2

FieldDescriptorProto = descriptor_pb2.FieldDescriptorProto

SCALAR_NAMES = {
    FieldDescriptorProto.TYPE_DOUBLE: "double",
    FieldDescriptorProto.TYPE_FLOAT: "float",
    FieldDescriptorProto.TYPE_INT64: "int64",
    FieldDescriptorProto.TYPE_UINT64: "uint64",
    FieldDescriptorProto.TYPE_INT32: "int32",
    FieldDescriptorProto.TYPE_FIXED64: "fixed64",
    FieldDescriptorProto.TYPE_FIXED32: "fixed32",
    FieldDescriptorProto.TYPE_BOOL: "bool",
    FieldDescriptorProto.TYPE_STRING: "string",
    FieldDescriptorProto.TYPE_BYTES: "bytes",
    FieldDescriptorProto.TYPE_UINT32: "uint32",
    FieldDescriptorProto.TYPE_SFIXED32: "sfixed32",
    FieldDescriptorProto.TYPE_SFIXED64: "sfixed64",
    FieldDescriptorProto.TYPE_SINT32: "sint32",
    FieldDescriptorProto.TYPE_SINT64: "sint64",
}


def default_json_name(name):
    # protoc's own rule: drop each underscore and capitalise the letter after it.
    out, upper = [], False
    for ch in name:
        if ch == "_":
            upper = True
        elif upper:
            out.append(ch.upper())
            upper = False
        else:
            out.append(ch)
    return "".join(out)


def options_text(options):
    # Any option at all is a departure from the schema (map entries excepted,
    # which are listed as such).
    return " ".join(f"{f.name}={v}" for f, v in options.ListFields())


def type_text(field):
    if field.type in (FieldDescriptorProto.TYPE_MESSAGE, FieldDescriptorProto.TYPE_ENUM):
        return field.type_name.lstrip(".")
    return SCALAR_NAMES.get(field.type, f"type{field.type}")


def list_message(lines, message, prefix, entries):
    full = prefix + message.name
    marker = ""
    options = descriptor_pb2.MessageOptions()
    options.CopyFrom(message.options)
    if options.map_entry:
        marker = " map entry"
        options.ClearField("map_entry")
    lines.append(f"  message {full}{marker}")
    if options.ListFields():
        lines.append(f"    options {options_text(options)}")

    nested = {n.name: n for n in message.nested_type}
    for field in message.field:
        label = "repeated" if field.label == FieldDescriptorProto.LABEL_REPEATED else "singular"
        if field.label == FieldDescriptorProto.LABEL_REQUIRED:
            label = "required"
        entry = None
        if field.type == FieldDescriptorProto.TYPE_MESSAGE and label == "repeated":
            short = field.type_name.rsplit(".", 1)[-1]
            candidate = nested.get(short)
            if candidate is not None and candidate.options.map_entry:
                entry = candidate
        if entry is not None:
            key, value = entry.field[0], entry.field[1]
            text = f"    {field.number} {field.name} map<{type_text(key)}, {type_text(value)}>"
        else:
            text = f"    {field.number} {field.name} {type_text(field)} {label}"
        if field.HasField("oneof_index"):
            text += f" oneof {message.oneof_decl[field.oneof_index].name}"
        if field.proto3_optional:
            text += " proto3_optional"
        if field.HasField("json_name") and field.json_name != default_json_name(field.name):
            text += f" json_name={field.json_name}"
        if field.HasField("default_value"):
            text += f" default={field.default_value}"
        if field.HasField("extendee"):
            text += f" extends {field.extendee.lstrip('.')}"
        lines.append(text)
        if field.options.ListFields():
            lines.append(f"      options {options_text(field.options)}")
    for oneof in message.oneof_decl:
        lines.append(f"    oneof {oneof.name}")
    for name in ("extension", "extension_range", "reserved_range", "reserved_name"):
        if len(getattr(message, name)):
            lines.append(f"    {name} {len(getattr(message, name))}")
    for enum in message.enum_type:
        list_enum(lines, enum, full + ".")
    for inner in message.nested_type:
        list_message(lines, inner, full + ".", entries)


def list_enum(lines, enum, prefix):
    lines.append(f"  enum {prefix}{enum.name}")
    if enum.options.ListFields():
        lines.append(f"    options {options_text(enum.options)}")
    for value in enum.value:
        lines.append(f"    {value.name} {value.number}")
        if value.options.ListFields():
            lines.append(f"      options {options_text(value.options)}")


def listing(descriptor_set):
    lines = []
    for file in sorted(descriptor_set.file, key=lambda f: f.name):
        if file.name.startswith("google/protobuf/"):
            continue
        lines.append(f"file {file.name}")
        lines.append(f"  syntax {file.syntax or 'proto2'}")
        lines.append(f"  package {file.package}")
        if file.options.ListFields():
            lines.append(f"  options {options_text(file.options)}")
        for dependency in file.dependency:
            lines.append(f"  import {dependency}")
        for index in file.public_dependency:
            lines.append(f"  public import {file.dependency[index]}")
        for message in file.message_type:
            list_message(lines, message, "", None)
        for enum in file.enum_type:
            list_enum(lines, enum, "")
        for service in file.service:
            lines.append(f"  service {service.name}")
        for extension in file.extension:
            lines.append(f"  extension {extension.name}")
    return lines


def main(argv):
    if len(argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        return 2
    descriptor_set = descriptor_pb2.FileDescriptorSet()
    with open(argv[1], "rb") as f:
        descriptor_set.ParseFromString(f.read())
    actual = listing(descriptor_set)
    if len(argv) == 2:
        print("\n".join(actual))
        return 0
    with open(argv[2], encoding="utf-8") as f:
        expected = f.read().splitlines()
    if actual == expected:
        print(f"schema matches {argv[2]}: {sum(l.startswith('file ') for l in actual)} files")
        return 0
    print("compiled schema differs from the expected listing:")
    sys.stdout.writelines(l + "\n" for l in difflib.unified_diff(expected, actual, "expected", "compiled", lineterm=""))
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
