# MARLOVEN at login: add these lines to ~/.profile. The first login shell of the day that
# runs on a terminal makes the copies scheduled for today; later logins that day do not.
# The schedule is ~/marloven/marloven.cfg (relative names in it are taken from there), and
# the program is `marloven` on PATH (cmake --install puts it in /usr/local/bin). With
# --catch-up it also makes the jobs of the days since its last completed run that no login
# reached (a weekend, a holiday), up to seven days back, each once.
if [ -t 0 ] && [ -t 1 ] && [ -f "$HOME/marloven/marloven.cfg" ] &&
    [ "$(cat "$HOME/marloven/.last-day" 2>/dev/null)" != "$(date +%F)" ] &&
    command -v marloven >/dev/null 2>&1; then
    # The day counts as done only when the run ended with status 0 (every copy made); each
    # run adds its dated lines to the run log ~/marloven/marloven.log.
    (cd "$HOME/marloven" && MARLOVEN_LOG="$HOME/marloven/marloven.log" marloven --catch-up) &&
        date +%F >"$HOME/marloven/.last-day"
fi
