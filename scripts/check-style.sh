#!/usr/bin/env bash
# Checks the style of the tree with the settings kept in it: clang-format
# (.clang-format) over the C++ sources, shellcheck (.shellcheckrc) over the
# shell scripts, flake8 (.flake8) over the Python. Run by ./test as the tests
# labelled style; exits non-zero and names the files on a slip.
#
# Usage: scripts/check-style.sh clang-format|shellcheck|flake8
#        scripts/check-style.sh list     which files each one checks
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

# The tree's files, new ones included; not build trees or what git ignores.
tree_files() {
    if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git ls-files -z --cached --others --exclude-standard
    else
        find . \( -name .git -o -name 'build*' -o -name __pycache__ \) -prune \
            -o -type f -printf '%P\0'
    fi
}

# shebang_of FILE: the interpreter named on its #! line, if any.
shebang_of() {
    local first=
    IFS= read -r first <"$1" 2>/dev/null || true
    [[ "$first" == '#!'* ]] || return 0
    first=${first#\#!}
    first=${first#/usr/bin/env }
    first=${first%% *}
    echo "${first##*/}"
}

cpp=() shell=() python=()
while IFS= read -r -d '' file; do
    [[ -f "$file" ]] || continue # deleted, not yet staged
    case "$file" in
    *.cpp | *.h | *.hpp | *.cc) cpp+=("$file") ;;
    *.sh) shell+=("$file") ;;
    *.py) python+=("$file") ;;
    *)
        # Scripts without an extension (./run, ./test, .ci/run, bench/run)
        # say what they are on their #! line.
        [[ "${file##*/}" != *.* ]] || continue
        case "$(shebang_of "$file")" in
        sh | bash) shell+=("$file") ;;
        python3 | python) python+=("$file") ;;
        esac
        ;;
    esac
done < <(tree_files)

tool=${1:-}
case "$tool" in
clang-format)
    ((${#cpp[@]})) || exit 0
    if ! clang-format --dry-run -Werror "${cpp[@]}"; then
        echo "check-style.sh: clang-format -i FILE formats a file as .clang-format asks" >&2
        exit 1
    fi
    ;;
shellcheck)
    ((${#shell[@]})) || exit 0
    shellcheck "${shell[@]}"
    ;;
flake8)
    ((${#python[@]})) || exit 0
    flake8 "${python[@]}"
    ;;
list)
    printf 'clang-format %s\n' "${cpp[@]}"
    printf 'shellcheck %s\n' "${shell[@]}"
    printf 'flake8 %s\n' "${python[@]}"
    ;;
*)
    echo "Usage: $0 clang-format|shellcheck|flake8|list" >&2
    exit 2
    ;;
esac
