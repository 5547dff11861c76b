// Writes the built-in vectors out for the programs that cannot include the
// data file, in the forms of formats.h. Built and run at build time; public
// test keys.
//
// Usage: export_vectors json OUTPUT_FILE     the vectors, the test message
//                                            and the recipe's OAEP seed, for
//                                            the Python and Go cross-checks
//        export_vectors c-table OUTPUT_FILE  the vector table library_calls.c
//                                            includes (vector_table.h)

#include "builtin_vectors_data.h"
#include "formats.h"
#include "recipe.h"

#include <cstdio>
#include <fstream>
#include <string_view>

int main(int argc, char** argv)
{
    const std::string_view form = argc == 3 ? argv[1] : "";
    if (form != "json" && form != "c-table") {
        std::fputs("usage: export_vectors json|c-table OUTPUT_FILE\n", stderr);
        return 2;
    }
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    if (form == "json") {
        out << vector_formats::json(test_vectors, vector_recipe::oaep_seed);
    } else {
        out << vector_formats::c_table(test_vectors) << "\n";
    }
    out.close();
    if (!out.good()) {
        std::fprintf(stderr, "export_vectors: could not write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
