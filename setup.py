# Builds the zd_deess extension with CMake, as the tree's x86-64 sub-build builds it (the engine with the
# x86-64 member's definitions and flags, which live in builds/ and cmake/ alone), for the interpreter pip
# runs, and takes the package's version from the project's; pyproject.toml holds the package's description.
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        tree = Path(self.build_temp).resolve() / "cmake"
        dist = tree / "dist"
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(tree), "-DCMAKE_BUILD_TYPE=Release",
                        "-DZD_X86_64_TREE=ON", "-DZD_PYTHON_ONLY=ON", f"-DZD_DIST_DIR={dist}",
                        f"-DZD_PYTHON={sys.executable}"], check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "4")
        subprocess.run(["cmake", "--build", str(tree), "--target", "zd_deess_engine", "-j", jobs], check=True)
        package = dist / "python" / "zd_deess"
        built = list(package.glob("_engine*.so"))
        if len(built) != 1:
            raise RuntimeError(f"expected one built extension in {package}, found {built}")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], target)
        shutil.copyfile(package / "_version.py", target.parent / "_version.py")


def project_version():
    """The project's version, from the one place it is kept (the top CMakeLists.txt)."""
    text = (ROOT / "CMakeLists.txt").read_text()
    found = re.search(r"project\(\s*deesser\s+VERSION\s+([0-9.]+)", text)
    if not found:
        raise RuntimeError("CMakeLists.txt: no project(deesser VERSION ...)")
    return found.group(1)


setup(version=project_version(), ext_modules=[CMakeExtension("zd_deess._engine")],
      cmdclass={"build_ext": CMakeBuild})
