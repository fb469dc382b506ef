"""The exception the camera API raises for failures of the feature (node-map) layer.

This module is deliberately independent of the extension module: the extension imports it
while translating a library exception, and applications can catch ``ZembrakException``
without loading any camera code.
"""

from __future__ import annotations

import typing

if typing.TYPE_CHECKING:  # for the annotations only: nothing of the extension is loaded at run time
    from ._native import ErrorType

__all__ = ["ZembrakException"]

_E = typing.TypeVar("_E", bound="ZembrakException")


def _rebuild(cls: type[_E], message: str, error_type: ErrorType | None) -> _E:
    return cls(message, error_type=error_type)


class ZembrakException(Exception):
    """A failure reported by the library.

    ``message`` is the library's text, ``error_type`` its ``ErrorType`` code (``None`` when
    raised by Python code without one).
    """

    def __init__(self, message: str, *, error_type: ErrorType | None = None) -> None:
        """Keeps the message (also the exception's only argument) and the ErrorType code."""
        super().__init__(message)
        self.message = message
        self.error_type = error_type

    def __str__(self) -> str:
        return str(self.message)

    def __repr__(self) -> str:
        return f"{type(self).__name__}({self.message!r}, error_type={self.error_type!r})"

    # BaseException pickles only ``args``; the keyword-only error type must travel too.
    def __reduce__(
        self,
    ) -> tuple[typing.Callable[..., ZembrakException], tuple[typing.Any, ...], dict[str, typing.Any]]:
        return (_rebuild, (type(self), self.message, self.error_type), self.__dict__)
