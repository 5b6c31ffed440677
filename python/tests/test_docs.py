"""The Python code of the docs runs as shown and draws the pictures it names."""

import pathlib
import re

import pytest

DOCS = pathlib.Path(__file__).resolve().parents[2] / "docs"


def code_blocks(page):
    return re.findall(r"```python\n(.*?)```", (DOCS / page).read_text(), flags=re.S)


@pytest.mark.parametrize("page", ["python.md", "distributed.md"])
def test_the_tutorial_runs_and_draws_its_pictures(page, tmp_path, monkeypatch):
    # run where the pages' relative paths (data/...) lead, drawing into the temporary folder
    (tmp_path / "data").symlink_to(DOCS.parent / "data")
    monkeypatch.chdir(tmp_path)
    blocks = code_blocks(page)
    assert blocks
    namespace = {}
    for block in blocks:  # one session, block after block, as a reader would type them
        exec(compile(block, f"{page} block", "exec"), namespace)
    drawn = {p.name for p in tmp_path.glob("*.png")}
    shown = set(re.findall(r"\(images/([^)]+\.png)\)", (DOCS / page).read_text()))
    assert shown <= drawn
    assert all((DOCS / "images" / name).is_file() for name in shown)
