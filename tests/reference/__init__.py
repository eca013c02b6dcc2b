"""Plain-Python counterparts of the native modules, written the straightforward way.

The tests compare the native modules with them, and the benchmarks in bench/ time them against
the native ones.
"""
