"""The build's Vesk_RD and simulated reader, as the test run names them:
VESK_RD_LIBRARY (libVesk_RD.so) and VESK_TEST_SIM_READER (the simulated
libRfReader.so, preloaded so that Vesk_RD binds it)."""
import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

import vesk_rd  # noqa: E402

FACTORY_KEY = bytes.fromhex("FFFFFFFFFFFF")


def pytest_configure(config):
    for name in ("VESK_RD_LIBRARY", "VESK_TEST_SIM_READER"):
        if not os.environ.get(name):
            raise pytest.UsageError("%s must name the build's file" % name)
    vesk_rd.preload_reader(os.environ["VESK_TEST_SIM_READER"])


@pytest.fixture
def card(tmp_path, monkeypatch):
    """A factory-fresh card file for this test, read at its first connect;
    faults and an empty field are set per test through `monkeypatch`."""
    path = tmp_path / "card.mfd"
    monkeypatch.setenv("RFSIM_CARD", str(path))
    monkeypatch.delenv("RFSIM_FAULT", raising=False)
    monkeypatch.delenv("RFSIM_NO_CARD", raising=False)
    return path
