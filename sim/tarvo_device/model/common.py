"""What the parts of a simulated device share: description numbers, merge patches, defaults."""

import copy

NODE_FLAG_MEDIA = 0x1000
RX_FLAG_SAVE = 0x2

DEFAULT_FORMAT = {"rate": 48000, "encodings": [24]}

# The media a device may have beside audio: description key, media type, default channel format and
# the prefix of default channel names. Global ids run over audio, then video, then ancillary data.
OTHER_MEDIA = (("video", 4, {"subtype": 130, "codec_id": 0}, "v"),
               ("ancil", 5, {"type": 1}, "a"))


def merge_patch(target, patch):
    """JSON merge patch: objects merge, null removes, anything else replaces."""
    if not isinstance(patch, dict):
        return copy.deepcopy(patch)
    if not isinstance(target, dict):
        target = {}
    for k, v in patch.items():
        if v is None:
            target.pop(k, None)
        else:
            target[k] = merge_patch(target.get(k), v)
    return target


def num(v):
    """Numbers of a description may be written as "0x..." texts."""
    if isinstance(v, str):
        return int(v, 0)
    return int(v)
