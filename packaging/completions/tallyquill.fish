# fish completion for tallyquill: commands, their flags, file names after
# --store and today's date where a day goes.

set -l commands receipts day daily weekly monthly projects sessions prices statusline watch plans account
set -l reports daily weekly monthly projects sessions

complete -c tallyquill -f
complete -c tallyquill -s h -l help -d 'Print the usage and exit'
complete -c tallyquill -n "not __fish_seen_subcommand_from $commands" -l version -d 'Print the version and exit'

complete -c tallyquill -n "not __fish_seen_subcommand_from $commands" -a receipts -d 'Import the logs and list receipts'
complete -c tallyquill -n "not __fish_seen_subcommand_from $commands" -a day -d "One day's prompts, totals and models"
complete -c tallyquill -n "not __fish_seen_subcommand_from $commands" -a daily -d 'One line per day'
complete -c tallyquill -n "not __fish_seen_subcommand_from $commands" -a weekly -d 'One line per week'
complete -c tallyquill -n "not __fish_seen_subcommand_from $commands" -a monthly -d 'One line per month'
complete -c tallyquill -n "not __fish_seen_subcommand_from $commands" -a projects -d 'One line per project, the dearest first'
complete -c tallyquill -n "not __fish_seen_subcommand_from $commands" -a sessions -d 'One line per session, the earliest first'
complete -c tallyquill -n "not __fish_seen_subcommand_from $commands" -a prices -d "The price tables, and each model's rate or none"
complete -c tallyquill -n "not __fish_seen_subcommand_from $commands" -a statusline -d "One line for Claude Code's status line, from its JSON on standard input"
complete -c tallyquill -n "not __fish_seen_subcommand_from $commands" -a watch -d "Today's prompts, live, until q or Ctrl+C"
complete -c tallyquill -n "not __fish_seen_subcommand_from $commands" -a plans -d "Each assistant's plan, quota windows and credits"
complete -c tallyquill -n "not __fish_seen_subcommand_from $commands" -a account -d 'The connected web account and its status'

complete -c tallyquill -n "__fish_seen_subcommand_from receipts day $reports prices statusline watch" -l store -r -F -d 'Ledger file instead of the standard one'
complete -c tallyquill -n "__fish_seen_subcommand_from receipts day $reports" -l project -x -d 'Only this project'
complete -c tallyquill -n "__fish_seen_subcommand_from receipts day $reports" -l timezone -x -a '(timedatectl list-timezones 2>/dev/null)' -d 'Count days in this zone'
complete -c tallyquill -n "__fish_seen_subcommand_from day $reports" -l csv -d 'Print CSV'
complete -c tallyquill -n "__fish_seen_subcommand_from day $reports" -l json -d 'Print JSON'

complete -c tallyquill -n '__fish_seen_subcommand_from receipts' -l json -d 'Print the import report as JSON'
complete -c tallyquill -n '__fish_seen_subcommand_from receipts' -l day -x -a '(date +%Y-%m-%d)' -d 'Only this day'
complete -c tallyquill -n '__fish_seen_subcommand_from receipts' -l all -d "Every receipt, not only today's"
complete -c tallyquill -n '__fish_seen_subcommand_from receipts' -l budget -x -d 'Read at most about this many bytes'

complete -c tallyquill -n '__fish_seen_subcommand_from day' -a '(date +%Y-%m-%d)' -d 'The day'

complete -c tallyquill -n "__fish_seen_subcommand_from $reports" -l since -x -a '(date +%Y-%m-%d)' -d 'First day'
complete -c tallyquill -n "__fish_seen_subcommand_from $reports" -l until -x -a '(date +%Y-%m-%d)' -d 'Last day'
complete -c tallyquill -n "__fish_seen_subcommand_from $reports" -l breakdown -d 'A line per model under each row'
complete -c tallyquill -n '__fish_seen_subcommand_from weekly' -l start-of-week -x -a 'monday tuesday wednesday thursday friday saturday sunday' -d 'The day weeks start on'

complete -c tallyquill -n '__fish_seen_subcommand_from prices' -l json -d 'Print JSON'
complete -c tallyquill -n '__fish_seen_subcommand_from prices' -l template -d 'Print a price table for the unpriced models'

complete -c tallyquill -n '__fish_seen_subcommand_from statusline' -l format -x -d 'Template with named fields'
complete -c tallyquill -n '__fish_seen_subcommand_from statusline' -l no-emoji -d 'Leave out the bolt'
complete -c tallyquill -n '__fish_seen_subcommand_from statusline' -l color -d 'Amounts in ANSI colour'

complete -c tallyquill -n '__fish_seen_subcommand_from account; and not __fish_seen_subcommand_from disconnect' -a disconnect -d 'Sign out of the web account'
