# shellcheck shell=bash
# Sourced by tools/package and tools/autopkgtest: what their unshare mode
# needs on the host besides the tools of tools/packages (need `package`).

# subordinate_ids: unshare mode maps the chroot's users (root, _apt, the
# build and test users) to the invoking user's subordinate ids from
# /etc/subuid and /etc/subgid. adduser gives every ordinary user a range;
# root has none by default, so root gets the customary first one.
subordinate_ids() {
    local user
    user=$(id -un)
    if grep -q "^$user:" /etc/subuid 2>/dev/null && grep -q "^$user:" /etc/subgid 2>/dev/null; then
        return 0
    fi
    if [ "$(id -u)" -ne 0 ]; then
        echo "$(basename "$0"): $user has no subordinate ids in /etc/subuid and /etc/subgid; ask for a range (usermod --add-subuids, --add-subgids)" >&2
        exit 1
    fi
    echo "$(basename "$0"): giving root the subordinate ids 100000-165535 (/etc/subuid, /etc/subgid) for unshare mode"
    usermod --add-subuids 100000-165535 --add-subgids 100000-165535 root
}

# source_files: the tree's files that git tracks or would track (build trees
# and other ignored files left out) and that exist, NUL-separated, from the
# top of the tree.
source_files() {
    git ls-files -z --cached --others --exclude-standard |
        while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done
}

# source_digest: one digest of those files' names, modes and contents, so a
# package built from another state of the tree is told apart.
source_digest() {
    source_files | xargs -0 stat -c '%a %n' | sha256sum
    source_files | xargs -0 sha256sum | sha256sum
}
