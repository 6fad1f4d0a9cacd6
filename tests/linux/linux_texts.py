"""The Linux command's texts as a user reads them, for the end-to-end tests."""

import gettext
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "wine"))
from winerun import USAGE_LINES  # noqa: E402

LPK = os.environ["LPK_LINUX"]

ENGLISH_USAGE_LINES = [
    "Usage: lpk {[/num:<on|off|change>][/caps:<on|off|change>][/scroll:<on|off|change>]}",
    "",
    "Switches the NumLock, CapsLock and ScrollLock keys on or off.",
    "",
    "lpk /num:on ... turns NumLock on.",
    "lpk /num:off ... turns NumLock off.",
    "lpk /num:change ... changes NumLock's state (on -> off or off -> on).",
    "lpk /caps:on ... turns CapsLock on.",
    "lpk /caps:off ... turns CapsLock off.",
    "lpk /caps:change ... changes CapsLock's state (on -> off or off -> on).",
    "lpk /scroll:on ... turns ScrollLock on.",
    "lpk /scroll:off ... turns ScrollLock off.",
    "lpk /scroll:change ... changes ScrollLock's state (on -> off or off -> on).",
    "The switches above can be given together. For example,",
    "",
    "lpk /num:on /caps:off ... turns NumLock on and CapsLock off.",
    "lpk /num:change /caps:off /scroll:off ... changes NumLock, and turns CapsLock and ScrollLock off.",
    "This command waits until the system shows each key press, and exits with status 2 when it does not.",
]

# lpk.exe's usage with the last line of the Linux command, which waits to see each tap.
JAPANESE_LAST_LINE = "このコマンドはキー押下がシステムに反映されるまで待ち、反映されなければ終了ステータス 2 で終了します。"
JAPANESE_USAGE_LINES = USAGE_LINES[:-1] + [JAPANESE_LAST_LINE]


def usage(language="en", encoding="utf-8"):
    lines = JAPANESE_USAGE_LINES if language == "ja" else ENGLISH_USAGE_LINES
    return "".join(line + "\n" for line in lines + [""]).encode(encoding)


def message(argument: bytes, language="en", encoding="utf-8") -> bytes:
    fixed = "不明なスイッチ - " if language == "ja" else "Unknown switch - "
    return fixed.encode(encoding) + argument + b"\n"


def translated(english, language):
    """The message as lpk shows it in the language: Japanese from the catalog lpk reads beside its bin folder."""
    if language != "ja":
        return english
    catalog = os.path.join(os.path.dirname(LPK), "..", "share", "locale", "ja", "LC_MESSAGES", "lpk.mo")
    with open(catalog, "rb") as f:
        japanese = gettext.GNUTranslations(f).gettext(english)
    if japanese == english:
        raise AssertionError(f"the catalog has no Japanese for {english!r}")
    return japanese


def fault(switch: bytes, english, language="en", encoding="utf-8") -> bytes:
    """lpk's one line for a key it could not read or press. For a line lpk fills in, english is the
    catalog's text and what goes into its %s, as a tuple."""
    if isinstance(english, tuple):
        text = translated(english[0], language) % english[1:]
    else:
        text = translated(english, language)
    return b"lpk: " + switch + b": " + text.encode(encoding) + b"\n"


def locale_env(lang, **extra):
    """The environment with only LANG choosing the locale, plus extra variables."""
    env = {k: v for k, v in os.environ.items() if k not in ("LANGUAGE", "LC_ALL", "LC_MESSAGES", "LC_CTYPE")}
    env["LANG"] = lang
    env.update(extra)
    return env
