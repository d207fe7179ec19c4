#!/bin/sh
# The strip of the packaging build: as Debian's dh_strip, it also drops the
# .comment and .note sections, which a stripped program has no use for.
exec strip --remove-section=.comment --remove-section=.note "$@"
