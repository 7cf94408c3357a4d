2aB
string_one