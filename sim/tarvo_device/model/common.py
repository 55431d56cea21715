"""What the parts of a simulated device share: description numbers, merge patches, defaults."""

import copy

NODE_FLAG_MEDIA = 0x1000
RX_FLAG_SAVE = 0x2

DEFAULT_FORMAT = {"rate": 48000, "encodings": [24]}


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
