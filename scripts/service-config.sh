# What the service takes from its config/config.ini, read as the service reads it at
# its start (baseapp/ini.cpp, baseapp/log_config.cpp), for the scripts of the simulated
# board (sourced).

# The level the service logs at: the last Level of the [Log] section (its parts
# together), in any case, up to a ";" or "#" after a blank; another word is info; no
# file (or not a regular one), section or key: trace. A header with text after its
# "]" starts no section.
service_log_level() {  # config file
    [ -f "$1" ] || { echo trace; return; }
    awk '
        function trim(s) { sub(/^[ \t\r\v\f]+/, "", s); sub(/[ \t\r\v\f]+$/, "", s); return s }
        function uncomment(s) { return match(s, /[ \t\r\v\f][;#]/) ? substr(s, 1, RSTART) : s }
        NR == 1 { sub(/^\357\273\277/, "") }
        { line = trim($0) }
        line == "" || line ~ /^[;#]/ { next }
        line ~ /^\[/ {
            end = index(line, "]")
            if (end && trim(uncomment(substr(line, end + 1))) == "") section = trim(substr(line, 2, end - 2))
            next
        }
        section == "Log" && (eq = index(line, "=")) && trim(substr(line, 1, eq - 1)) == "Level" {
            level = tolower(trim(uncomment(substr(line, eq + 1))))
            given = 1
        }
        END {
            if (!given) level = "trace"
            else if (level !~ /^(panic|fatal|error|warn|debug|trace)$/) level = "info"
            print level
        }
    ' "$1"
}
