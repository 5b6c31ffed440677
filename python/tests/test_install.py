"""cmake --install puts the package where the interpreter finds it."""

import os
import pathlib
import subprocess
import sys


def test_the_installed_package_imports_and_predicts(tmp_path):
    # the whole project: the module needs the installed library beside the package
    subprocess.run([os.environ["VTPROP_CMAKE"], "--install", os.environ["VTPROP_BUILD_DIR"],
                    "--prefix", tmp_path], check=True, capture_output=True)
    packages = tmp_path / os.environ["VTPROP_PYTHON_INSTALL_DIR"]
    script = ("import vtprop, vtprop.plots, vtprop.distributed; print(vtprop.__file__); "
              "print(vtprop.predict_link([0.0, 0.0], 1000.0).distance_km)")
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    run = subprocess.run([sys.executable, "-c", script], env={**env, "PYTHONPATH": str(packages)},
                         cwd=tmp_path, check=True, capture_output=True, text=True)
    location, distance = run.stdout.split()
    assert pathlib.Path(location).is_relative_to(packages)
    assert float(distance) == 1.0
    # the web planner's subpackage with its page, in their folders
    for name in ("__main__.py", "app.py", "images.py", "static/index.html",
                 "static/planner.js", "static/planner.css"):
        assert (packages / "vtprop" / "web" / name).is_file(), name
    # the module loaded the installed library, not the build tree's
    maps = subprocess.run([sys.executable, "-c", "import vtprop; print(open('/proc/self/maps').read())"],
                          env={**env, "PYTHONPATH": str(packages)}, cwd=tmp_path, check=True,
                          capture_output=True, text=True).stdout
    loaded = {line.split()[-1] for line in maps.splitlines() if "libvtprop" in line}
    assert loaded and all(pathlib.Path(p).is_relative_to(tmp_path) for p in loaded)


def test_the_default_prefix_is_on_the_interpreters_path():
    prefix = os.environ["VTPROP_INSTALL_PREFIX"]
    packages = pathlib.Path(prefix) / os.environ["VTPROP_PYTHON_INSTALL_DIR"]
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    run = subprocess.run([sys.executable, "-c", "import sys; print('\\n'.join(sys.path))"],
                         env=env, check=True, capture_output=True, text=True)
    if prefix != "/usr/local":
        return  # another prefix is the user's to put on PYTHONPATH (docs/python.md)
    assert str(packages) in run.stdout.splitlines()
