import numpy as np
import pytest

from ZembrakCameraAPI import Statistics


def test_status_queue_is_a_view_of_the_record():
    stats = Statistics()
    first, second = stats.status_queue, stats.status_queue
    assert first.shape == (2500,) and first.dtype == np.uint8 and first.flags.writeable
    assert first.base is stats and first is not second
    first[:] = 7
    assert (second == 7).all()
    stats.status_queue = bytes(2500)
    assert not first.any()
    stats.status_queue = np.arange(1250, dtype=np.uint16)  # 2500 bytes in 1250 items
    assert bytes(first[:4]) == np.arange(2, dtype=np.uint16).tobytes()
    first[:] = 3
    stats.status_queue = first  # the record's own bytes as the source
    assert (second == 3).all()


@pytest.mark.parametrize(
    "value, error, message",
    [
        (bytes(2499), ValueError, "status_queue buffer size must match the current status queue size"),
        (bytes(2501), ValueError, "status_queue buffer size must match the current status queue size"),
        (np.zeros(5000, dtype=np.uint8)[::2], ValueError, "status_queue buffer must be C-contiguous"),
        (np.zeros(5000, dtype=np.uint8)[::2][:10], ValueError, "status_queue buffer must be C-contiguous"),
        ("x" * 2500, TypeError, None),
        (None, TypeError, None),
    ],
)
def test_status_queue_refusals_leave_the_record_unchanged(value, error, message):
    stats = Statistics()
    stats.status_queue = np.full(2500, 9, dtype=np.uint8)
    with pytest.raises(error) as raised:
        stats.status_queue = value
    if message is not None:
        assert str(raised.value) == message
    assert (stats.status_queue == 9).all()


@pytest.mark.parametrize(
    "field, good, bad",
    [
        ("frame_rate", [30, 12.5, -1.0], ["x", None]),
        ("data_rate", [0, 1e9], ["x"]),
        ("latest_image_size", [0, 2**32 - 1], [-1, 2**32, 1.5]),
        ("grabbed_images", [0, 2**64 - 1], [-1, 2**64]),
        ("missed_images", [0, 2**64 - 1], [-1, 2**64]),
    ],
)
def test_counters_round_trip_and_refuse_out_of_range(field, good, bad):
    stats = Statistics()
    for value in good:
        setattr(stats, field, value)
        assert getattr(stats, field) == value
        assert type(getattr(stats, field)) is type(value) or isinstance(value, int)
    last = getattr(stats, field)
    for value in bad:
        with pytest.raises(TypeError):
            setattr(stats, field, value)
        assert getattr(stats, field) == last
    if field == "frame_rate":
        stats.frame_rate = 30
        assert isinstance(stats.frame_rate, float) and stats.frame_rate == 30.0


def test_fields_are_independent_and_no_attributes_can_be_added():
    stats = Statistics()
    stats.latest_image_size = 0xFFFFFFFF
    stats.grabbed_images = 2**64 - 1
    stats.missed_images = 5
    stats.frame_rate, stats.data_rate = 1.5, 2.5
    assert (stats.latest_image_size, stats.grabbed_images, stats.missed_images) == (0xFFFFFFFF, 2**64 - 1, 5)
    assert (stats.frame_rate, stats.data_rate) == (1.5, 2.5)
    with pytest.raises(AttributeError):
        stats.other = 1
