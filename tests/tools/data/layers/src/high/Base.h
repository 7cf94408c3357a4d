// A library of its own, below low.
