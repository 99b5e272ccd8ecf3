from typing import Callable

import pytest

from wine import Standin


@pytest.fixture
def standin() -> Callable[..., Standin]:
    """Makes a fresh stand-in camera service; keyword arguments set call statuses."""
    return lambda **statuses: Standin(statuses)
