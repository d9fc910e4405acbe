# Bash completion of tidelnk: the subcommands, their options, the values an
# option takes, and file names where a file is asked for.  Installed as
# share/bash-completion/completions/tidelnk.

# The words of the subcommand's options that take a value.
_tidelnk_takes_value() {
  case $1 in
    --device | --ui | --as | --command | --type | --listing | --file | --port | --model | -C | --directory | \
      -o | --output) return 0 ;;
  esac
  return 1
}

_tidelnk() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  local subcommands="dir fetch send backup restore backup-list backup-extract verify online connect info password
    wait get error transfer config model ports receive query send-command"
  COMPREPLY=()

  # The subcommand (and the one of transfer): the first words that are no option or value.
  local i=1 sub="" sub_at=0
  while ((i < COMP_CWORD)); do
    case ${COMP_WORDS[i]} in
      --device | --ui) ((i += 2)) ;;
      -*) ((i += 1)) ;;
      *)
        sub=${COMP_WORDS[i]}
        sub_at=$i
        break
        ;;
    esac
  done
  if [[ $sub == transfer ]] && ((sub_at + 1 < COMP_CWORD)); then
    sub="transfer ${COMP_WORDS[sub_at + 1]}"
    ((sub_at += 1))
  fi

  # The values of options.
  case $prev in
    --ui) COMPREPLY=($(compgen -W "gui tty none" -- "$cur")); return ;;
    --model) COMPREPLY=($(compgen -W "zr5000 iq" -- "$cur")); return ;;
    --port) COMPREPLY=($(compgen -W "1 2 3 4" -- "$cur")); return ;;
    --type)
      [[ $sub == transfer* ]] && COMPREPLY=($(compgen -W "0 1" -- "$cur")) || COMPREPLY=($(compgen -W "0 1 2" -- "$cur"))
      return
      ;;
    -C | --directory)
      compopt -o filenames 2>/dev/null
      COMPREPLY=($(compgen -d -- "$cur"))
      return
      ;;
    --device | --listing | --file | -o | --output)
      compopt -o filenames 2>/dev/null
      COMPREPLY=($(compgen -f -- "$cur"))
      return
      ;;
    --as | --command) return ;;
  esac

  if [[ -z $sub ]]; then
    if [[ $cur == -* ]]; then
      COMPREPLY=($(compgen -W "--device --ui -q --quiet -v --verbose --trace -h --help --version" -- "$cur"))
    else
      COMPREPLY=($(compgen -W "$subcommands" -- "$cur"))
    fi
    return
  fi

  # The positional arguments before the word being completed.
  local positional=() word
  for ((i = sub_at + 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if [[ $word == -* ]]; then
      _tidelnk_takes_value "$word" && ((i += 1))
    else
      positional+=("$word")
    fi
  done
  local n=${#positional[@]}

  local options="" kind=""  # kind: what the positional argument is (file, or a list of words)
  case $sub in
    dir) options="--json" ;;
    fetch) options="-C --directory -o --output" ;;
    send) options="--as --image --command --type" kind=file ;;
    backup) options="--listing --keep-going" kind=file ;;
    restore) options="--partial" kind=file ;;
    backup-list) options="--json" kind=file ;;
    backup-extract)
      options="--all -C --directory -o --output --image"
      ((n == 0)) && kind=file || kind=backup-names
      ;;
    verify | wait | get) kind=file ;;
    info) options="--json" ;;
    password) options="--file" ;;
    transfer) kind="send fetch" ;;
    "transfer send") options="--type" kind=file ;;
    "transfer fetch") options="--type" && ((n == 1)) && kind=file ;;
    config) options="--port --device --model --show --forget-password" ;;
    model) kind="zr5000 iq" ;;
    ports) options="--json" ;;
    receive) ((n == 1)) && kind=file ;;
    send-command) options="--last" ;;
  esac

  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$options -h --help" -- "$cur"))
  elif [[ $kind == file ]]; then
    compopt -o filenames 2>/dev/null
    COMPREPLY=($(compgen -f -- "$cur"))
  elif [[ $kind == backup-names ]]; then
    # The names of the files in the backup named before: no blank is in an image's name.
    local names
    names=$("${COMP_WORDS[0]}" --quiet backup-list "${positional[0]}" 2>/dev/null | while read -r name _; do
      printf '%s\n' "$name"
    done)
    COMPREPLY=($(compgen -W "$names" -- "$cur"))
  elif [[ -n $kind ]]; then
    COMPREPLY=($(compgen -W "$kind" -- "$cur"))
  fi
}

complete -F _tidelnk tidelnk
