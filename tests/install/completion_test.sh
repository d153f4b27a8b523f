#!/bin/bash
# Checks the completion scripts: the bash script is sourced into a fresh
# bash, its completion function is called the way bash calls it, and the
# candidates are compared; with zsh present, the zsh function is driven in
# an interactive zsh on a pseudo-terminal and its listing is read back.
#
# Usage: completion_test.sh SOURCE_DIR VESK
# (VESK: the built program, whose --help names the options that take an
# argument.)

set -u
source "$(dirname "$0")/checks.sh"
source_dir=$1 vesk=$2
script=$source_dir/completion/vesk.bash

# Prints the candidates, one a line, for the words of a command line whose
# last word is being completed, and a last line "[no space]" when the
# function asked bash not to add a blank after the completed word. bash
# splits "--opt=value" into "--opt", "=", "value" when "=" is in
# COMP_WORDBREAKS (its default), so both forms occur.
candidates() {
  bash --norc --noprofile -c '
    source "$1" || exit 1
    shift
    # compopt only works inside a completion bash is running; this stand-in
    # records what the function asks for.
    nospace=
    compopt() { [[ " $* " == *" -o nospace "* ]] && nospace=1; return 0; }
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    function=$(complete -p "$1" | sed -n "s/.* -F \([^ ]*\) .*/\1/p")
    "$function" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}"
    [[ -n $nospace ]] && echo "[no space]"
  ' completion "$script" "$@"
}


quoting_styles=$'literal\nshell\nshell-always\nc\nescape\nlocale\nclocale'

# Each case: a name, the expected candidates, then the words of the line.
# A completed option that takes "=" (or may, like --color) gets no blank
# after it, so that "=" and the value can follow; any other gets one.
while read -r word completed; do
  check "$word" "$completed" "$(candidates vesk "$word" | tr '\n' ' ' | sed 's/ $//')"
done <<'EOF'
--col --color= [no space]
--quoting-st --quoting-style= [no space]
--wid --width= [no space]
--sor --sort= [no space]
--ig --ignore-backups --ignore=
--fu --full-time
--rev --reverse
--quoting-style=lit --quoting-style=literal
EOF
check "--quoting-style= split" "$quoting_styles" "$(candidates vesk --quoting-style = '')"
check "--quoting-style= joined" "$(sed 's/^/--quoting-style=/' <<<"$quoting_styles")" \
  "$(candidates vesk --quoting-style=)"
check "--quoting-style as next word" "$quoting_styles" "$(candidates vesk --quoting-style '')"
check "abbreviated option" $'shell\nshell-always' "$(candidates tembo --quoting = sh)"
check "ambiguous abbreviation" "" "$(candidates vesk --quot = '')"
check "--format=" $'verbose\nlong\ncommas\nhorizontal\nacross\nvertical\nsingle-column' \
  "$(candidates vesk --format = '')"
check "--sort=" $'none\ntime\nsize\nextension\nversion' "$(candidates vesk --sort = '')"
check "--time=a" $'atime\naccess' "$(candidates vesk --time = a)"
check "--color=a" $'always\nauto' "$(candidates quillo --color = a)"
check "--color takes no next word" "" "$(candidates vesk --color '')"
check "--indicator-style=" $'none\nclassify\nfile-type' "$(candidates vesk --indicator-style = '')"
check "--block-size=" $'human-readable\nsi' "$(candidates vesk --block-size = '')"
check "--fu" $'--full-time' "$(candidates vesk --fu)"

# Every option that --help shows with an argument ("--sort=WORD", or
# "--color[=WHEN]") completes alone, typed in full, to "--name=" with no
# blank after it, so that the value can follow at once; --ignore, also the
# start of --ignore-backups, completes to both and keeps its blank.
with_argument=$("$vesk" --help | grep -o -e '--[a-z-]*\[\?=' | tr -d '[=' | sort -u)
check "options with an argument in --help" \
  "--block-size --color --format --ignore --indicator-style --quoting-style --sort --tabsize --time --width" \
  "$(tr '\n' ' ' <<<"$with_argument" | sed 's/ $//')"
for option in $with_argument; do
  expected="$option= [no space]"
  [ "$option" = --ignore ] && expected="--ignore-backups --ignore="
  check "$option completes to $option=" "$expected" \
    "$(candidates vesk "$option" | tr '\n' ' ' | sed 's/ $//')"
done
check "after --" "" "$(candidates vesk -- --col)"
check "registered for" $'quillo\ntembo\nvesk' \
  "$(bash --norc -c 'source "$1"; complete -p' x "$script" | awk '{print $NF}' | sort)"

# Every option of the program is offered after "-".
all=$(candidates vesk -)
for option in -a -A -b -B -c -C -d -D -f -F -g -G -h -H -i -I -k -l -L -m -n -N -o -p -q -Q \
  -r -R -s -S -t -T -u -U -v -w -x -X -1 --all --almost-all --escape --block-size= \
  --ignore-backups --color= --directory --posmark --classify --format= --full-time --no-group \
  --human-readable --si --indicator-style= --inode --ignore= --kilobytes --dereference \
  --numeric-uid-gid --literal --file-type --hide-control-chars --show-control-chars \
  --quote-name --quoting-style= --reverse --recursive --size --sort= --time= --tabsize= \
  --width= --help --version; do
  grep -qxe "$option" <<<"$all" || { failed=$((failed + 1)); echo "FAIL: $option not offered"; }
done
check "number of options offered" 74 "$(wc -l <<<"$all")"

# The zsh function, typed into an interactive zsh.
if command -v zsh >/dev/null; then
  zsh_listing() {
    local home
    home=$(mktemp -d)
    HOME=$home timeout 30 zsh -f -c '
      zmodload zsh/zpty
      zpty z env -i HOME=$HOME TERM=dumb PATH=$PATH zsh -f -i
      zpty -w z "PS1=; fpath=($1 \$fpath); autoload -U compinit; compinit -u -D; LISTMAX=1000; bindkey \"^I\" complete-word; echo RE\"\"ADY"
      local out all
      while zpty -r -t z out || { sleep 0.1; zpty -r -t z out }; do all+=$out; [[ $all == *READY* ]] && break; done
      zpty -w -n z "$2"$'"'"'\t'"'"'
      sleep 1
      all=
      while zpty -r -t z out; do all+=$out; done
      print -r -- $all
      zpty -d z
    ' zsh "$source_dir/completion" "$1" | tr -d '\r'
    rm -rf "$home"
  }
  listing=$(zsh_listing 'vesk --quoting-style=')
  for style in $quoting_styles; do
    grep -qe "^$style " <<<"$listing" || { failed=$((failed + 1)); echo "FAIL: zsh does not offer $style"; }
  done
  passed=$((passed + 1))
  listing=$(zsh_listing 'tembo --col')
  check "zsh: --col" "1" "$(grep -c 'tembo --color=' <<<"$listing")"
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
