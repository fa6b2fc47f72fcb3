# bash completion of velmora: its commands, their options and an option's choices or files, read from
# the --help of the velmora being completed, so that they are always that program's own.

# The names under "Subcommands:" of a help text on stdin.
_velmora_subcommands() {
  awk '/^Subcommands:$/ { listed = 1; next } listed && /^  [^ ]/ { print $1 } listed && !/^  / { listed = 0 }'
}

# The option names of a help text on stdin ("-v", "--verbose", ...), each once.
_velmora_options() {
  awk '/^  -/ { n = split($1, names, ","); for (i = 1; i <= n; i++) if (!seen[names[i]]++) print names[i] }'
}

# What the option $1 takes, as its help text on stdin shows it: "NAME:{openai,gemini}", "PATH:FILE",
# nothing for a flag.
_velmora_value() {
  awk -v option="$1" '/^  -/ { n = split($1, names, ","); for (i = 1; i <= n; i++) if (names[i] == option) { print $2; exit } }'
}

_velmora() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  local -a command=("${COMP_WORDS[0]}")
  local top help word i
  top=$("${command[@]}" --help 2>/dev/null) || return 0
  help=$top
  # The command and subcommand given so far: the words that the help in effect lists as subcommands.
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if [[ $word != -* ]] && _velmora_subcommands <<<"$help" | grep -qxF -- "$word"; then
      command+=("$word")
      help=$("${command[@]}" --help 2>/dev/null) || return 0
    fi
  done
  # The tool's own options may follow the command too.
  local all=$help
  [[ ${#command[@]} -gt 1 ]] && all+=$'\n'$top

  COMPREPLY=()
  if [[ $prev == -* ]]; then
    local value
    value=$(_velmora_value "$prev" <<<"$all")
    if [[ $value == *'{'*'}'* ]]; then
      local choices=${value#*\{}
      choices=${choices%\}*}
      mapfile -t COMPREPLY < <(compgen -W "${choices//,/ }" -- "$cur")
      return 0
    fi
    if [[ $value == *FILE* || $value == *PATH* || $value == *IMAGE* ]]; then
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      compopt -o filenames 2>/dev/null
      return 0
    fi
    [[ -n $value ]] && return 0  # a value of the user's own
  fi
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$(_velmora_options <<<"$all")" -- "$cur")
  else
    mapfile -t COMPREPLY < <(compgen -W "$(_velmora_subcommands <<<"$help")" -- "$cur")
  fi
  return 0
}

complete -F _velmora velmora
