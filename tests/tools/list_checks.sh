#!/bin/bash
# The checks that the project's data keeps each list once, each on a copy
# of the tree with one slip: tests/tools/check_packages.sh fails, naming the
# package and the list, when debian/control's Build-Depends or the
# fault-suite's Depends in debian/tests/control and data/packages' needs run
# and test have drifted apart; tests/tools/check_matrix.sh fails when code
# keeps a list of suites or architectures of its own, or names a Debian
# suite the matrix lacks. Comments, prose and the other tests' Depends are
# theirs to word.
# shellcheck source=tests/tools/lib.sh
. "$(dirname "$0")/lib.sh"
tree=$scratch/tree
mkdir -p "$tree/tests/tools" "$tree/debian/tests" "$tree/tools"
cp -a "$source/tools/lib" "$tree/tools/"
cp -a "$source/data" "$tree/"
cp "$source/tests/tools/check_packages.sh" "$source/tests/tools/check_matrix.sh" "$tree/tests/tools/"
cp "$source/debian/control" "$tree/debian/control"
cp "$source/debian/tests/control" "$tree/debian/tests/control"
for f in data/packages debian/control debian/tests/control; do
    cp "$tree/$f" "$scratch/${f//\//-}.orig"
done

# case | file | sed expression making the slip | status | what it must say | what it must not say (;-separated)
while IFS='|' read -r case file slip want says never; do
    for f in data/packages debian/control debian/tests/control; do
        cp "$scratch/${f//\//-}.orig" "$tree/$f"
    done
    [ -z "$file" ] || sed -i "$slip" "$tree/$file"
    got=0
    result=$("$tree/tests/tools/check_packages.sh" 2>&1) || got=$?
    expect_row "check_packages.sh: $case" "$want" "$got" "$result" "$says" "$never"
done <<'EOF'
the lists as they are|||0|^check-packages: data/packages, debian/control and debian/tests/control agree$|is not in
a test package missing from Build-Depends|debian/control|/^ *pkgconf <!nocheck>,$/d|1|^check-packages: 'pkgconf' \(make test\) is not in Build-Depends as <!nocheck>$|agree;fault-suite
a test package built without the test profile|debian/control|s/pkgconf <!nocheck>/pkgconf/|1|'pkgconf' \(make test\) is not in Build-Depends as <!nocheck>$|agree
a Build-Depends that no need lists|debian/control|s/^ *cmake,$/&\n               libfoo-dev,/|1|^check-packages: Build-Depends has 'libfoo-dev', which data/packages does not list$|agree
a run package the Debian files lack|data/packages|s/^run: .*/& zlib1g-dev/|1|^check-packages: 'zlib1g-dev' \(make run\) is not in Build-Depends$;^check-packages: 'zlib1g-dev' \(make run\) is not in the fault-suite's Depends \(debian/tests/control\)$|agree
a test package missing from the fault-suite|debian/tests/control|s/, valgrind$//|1|^check-packages: 'valgrind' \(make test\) is not in the fault-suite's Depends \(debian/tests/control\)$|Build-Depends;agree
a fault-suite Depends that no need lists|debian/tests/control|s/, valgrind$/, valgrind, libfoo-dev/|1|^check-packages: the fault-suite's Depends \(debian/tests/control\) has 'libfoo-dev', which data/packages does not list$|agree
no fault-suite test|debian/tests/control|s/^Tests: fault-suite$/Tests: faults/|1|^check-packages: debian/tests/control has no fault-suite test with Depends$|agree
the fault-suite's Depends on two lines|debian/tests/control|s/, valgrind$/,\n valgrind/|0|agree$|is not in
another test's Depends, its own|debian/tests/control|s/^Depends: @, openssl, python3$/Depends: @, openssl, python3, libfoo-dev/|0|agree$|libfoo
EOF

# A file of code or prose in the copy, as the case writes it: three of the
# matrix's suites or architectures on one line, or a Debian suite it lacks
# (the names are made here, so that no line of this file is one).
# shellcheck disable=SC2034 # read by the lines' eval
read -ra suites <<<"$(matrix_suites)"
# shellcheck disable=SC2034 # read by the lines' eval
read -ra arches <<<"$(matrix_arches)"
gone=bus
gone+=ter
# case | file | its line | status | what it must say | what it must not say (;-separated)
while IFS='|' read -r case file line want says never; do
    rm -rf "$tree/planted" "$tree/docs"
    mkdir -p "$tree/planted" "$tree/docs"
    [ -z "$file" ] || eval "echo \"$line\"" >"$tree/$file"
    got=0
    result=$("$tree/tests/tools/check_matrix.sh" 2>&1) || got=$?
    expect_row "check_matrix.sh: $case" "$want" "$got" "$result" "$says" "$never"
done <<'EOF'
the tree as it is|||0|^check-matrix: every suite and architecture is the matrix's$|of its own
a script's own list of suites|planted/run|for s in ${suites[0]} ${suites[1]} ${suites[2]}; do|1|^check-matrix: planted/run keeps a list of suites of its own: for s in|every suite
a script's own list of architectures|planted/run|arches=(${arches[1]} ${arches[2]} ${arches[3]})|1|^check-matrix: planted/run keeps a list of arches of its own|every suite
two suites, no list|planted/run|for s in ${suites[0]} ${suites[1]}; do|0|every suite|of its own
a suite the matrix lacks, in code|planted/run|suite=$gone|1|^check-matrix: planted/run names a suite or architecture data/matrix does not have:$;^  1:suite=|every suite
a suite the matrix lacks, in a comment|planted/run|# $gone was the release before|0|every suite|does not have
a list of suites, in prose|docs/notes.md|${suites[0]} ${suites[1]} ${suites[2]} and $gone|0|every suite|of its own;does not have
EOF
exit "$status"
