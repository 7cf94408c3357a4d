#!/usr/bin/python3
"""Makes the test run's second Python environment: a copy of the environment the
start-up test made, with the stand-in TensorFlow installed into it the way pip
installs a package (its folder and its dist-info), so pip lists it.

    make_tensorflow_venv.py SOURCE_VENV TARGET_VENV STANDIN_FOLDER
"""
import pathlib
import shutil
import sys

source, target, standin = (pathlib.Path(arg) for arg in sys.argv[1:4])
if not (source / "pyvenv.cfg").is_file():
    sys.exit(f"no Python environment in {source}")
shutil.rmtree(target, ignore_errors=True)
# The cache is pip's download cache: nothing the copy needs.
shutil.copytree(source, target, symlinks=True, ignore=shutil.ignore_patterns("cache"))

site = next(target.glob("lib/python3.*/site-packages"))
shutil.copytree(standin / "tensorflow", site / "tensorflow",
                ignore=shutil.ignore_patterns("__pycache__"))
info = site / "tensorflow-2.15.1.dist-info"
info.mkdir()
(info / "METADATA").write_text("Metadata-Version: 2.1\nName: tensorflow\nVersion: 2.15.1\n"
                               "Summary: Stand-in made by the Veltra Engine tests\n")
(info / "INSTALLER").write_text("pip\n")
(info / "top_level.txt").write_text("tensorflow\n")
files = [path.relative_to(site) for path in (site / "tensorflow").rglob("*") if path.is_file()]
files += [pathlib.Path(info.name) / name for name in ("METADATA", "INSTALLER", "top_level.txt", "RECORD")]
(info / "RECORD").write_text("".join(f"{path},,\n" for path in files))
print(f"stand-in TensorFlow installed in {site}")
