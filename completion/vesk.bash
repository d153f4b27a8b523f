# Bash completion for vesk, tembo and quillo: every option, and the keyword
# values of the options that take one. File names are left to the shell's
# own completion. Works with or without the bash-completion package.

# Long options; a trailing "=" marks one that takes an argument, so that
# it completes to "--name=" and the value can follow at once.
_vesk_long_options=(
  --all --almost-all --escape --block-size= --ignore-backups --color=
  --directory --posmark --classify --format= --full-time --no-group
  --human-readable --si --indicator-style= --inode --ignore= --kilobytes
  --dereference --numeric-uid-gid --literal --file-type
  --hide-control-chars --show-control-chars --quote-name --quoting-style=
  --reverse --recursive --size --sort= --time= --tabsize= --width=
  --help --version
)

# Long options whose argument is optional ("--color" or "--color=WHEN"):
# their value is never the next word.
_vesk_optional_value_options=(--color)

_vesk_short_options=(
  -a -A -b -B -c -C -d -D -f -F -g -G -h -H -i -I -k -l -L -m -n -N -o -p
  -q -Q -r -R -s -S -t -T -u -U -v -w -x -X -1
)

# Prints the keyword values of a long option (its full name), one a line;
# prints nothing for an option without keywords.
_vesk_keywords() {
  case $1 in
    --format) echo verbose long commas horizontal across vertical single-column ;;
    --sort) echo none time size extension version ;;
    --time) echo atime access use ctime status ;;
    --color) echo always yes force never no none auto tty if-tty ;;
    --indicator-style) echo none classify file-type ;;
    --quoting-style) echo literal shell shell-always c escape locale clocale ;;
    --block-size) echo human-readable si ;;
  esac
}

# Prints the long option that an abbreviation names, as the option parser
# accepts a unique prefix; prints nothing when it names none or several.
_vesk_expand_long() {
  local word=$1 option found=
  for option in "${_vesk_long_options[@]}"; do
    option=${option%=}
    [[ $option == "$word" ]] && { echo "$option"; return; }
    if [[ $option == "$word"* ]]; then
      [[ -n $found ]] && return
      found=$option
    fi
  done
  [[ -n $found ]] && echo "$found"
}

_vesk() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()

  # After "--" every word is a file name.
  local i
  for ((i = 1; i < COMP_CWORD; i++)); do
    [[ ${COMP_WORDS[i]} == -- ]] && return 0
  done

  # The option whose value is being completed, and the value typed so far.
  # "=" may be a word of its own (when it is in COMP_WORDBREAKS) or not.
  local option= value= joined=
  if [[ $cur == = && $prev == --* ]]; then
    option=$prev
  elif [[ $prev == = ]] && ((COMP_CWORD >= 2)) && [[ ${COMP_WORDS[COMP_CWORD - 2]} == --* ]]; then
    option=${COMP_WORDS[COMP_CWORD - 2]} value=$cur
  elif [[ $cur == --*=* ]]; then
    option=${cur%%=*} value=${cur#*=} joined=1
  elif [[ $prev == --* && $prev != *=* ]]; then
    # A required argument may also be the next word: "--sort time".
    local full
    full=$(_vesk_expand_long "$prev")
    [[ " ${_vesk_long_options[*]} " == *" $full= "* &&
      " ${_vesk_optional_value_options[*]} " != *" $full "* ]] && option=$prev value=$cur
  fi

  if [[ -n $option ]]; then
    local full keywords
    full=$(_vesk_expand_long "$option")
    keywords=$(_vesk_keywords "$full")
    [[ -z $keywords ]] && return 0
    local word
    while IFS= read -r word; do
      if [[ -n $joined ]]; then
        COMPREPLY+=("$option=$word")
      else
        COMPREPLY+=("$word")
      fi
    done < <(compgen -W "$keywords" -- "$value")
    return 0
  fi

  case $cur in
    --*)
      COMPREPLY=($(compgen -W "${_vesk_long_options[*]}" -- "$cur"))
      # No blank after an option that takes "=value", so that the value
      # can follow at once.
      if ((${#COMPREPLY[@]} == 1)) && [[ ${COMPREPLY[0]} == *= ]]; then
        compopt -o nospace 2>/dev/null
      fi
      ;;
    -*)
      COMPREPLY=($(compgen -W "${_vesk_short_options[*]} ${_vesk_long_options[*]}" -- "$cur"))
      ;;
  esac
  return 0
}

complete -o bashdefault -o default -F _vesk vesk tembo quillo
