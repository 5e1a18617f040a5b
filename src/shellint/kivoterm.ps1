# KivoTerm's shell integration for PowerShell, written by KivoTerm; read once, after the profile.
if (-not $global:__kt_loaded) {
    $global:__kt_loaded = $true
    $global:__kt_dir = $env:KIVOTERM_PROMPT_DIR
    $global:__kt_t0 = $null
    $global:__kt_pending = $false
    $global:__kt_branch = ''
    $global:__kt_marks = ''
    $global:__kt_enc = ''
    $global:__kt_error = $null
    $global:__kt_esc = [string][char]27
    $global:__kt_st = $global:__kt_esc + '\'
    $global:__kt_windows = $PSVersionTable.PSEdition -eq 'Desktop' -or
        [System.Environment]::OSVersion.Platform -eq 'Win32NT'
    $global:__kt_signals = @('0', 'HUP', 'INT', 'QUIT', 'ILL', 'TRAP', 'ABRT', 'BUS', 'FPE', 'KILL',
        'USR1', 'SEGV', 'USR2', 'PIPE', 'ALRM', 'TERM')
    $global:__kt_own_prompt = $function:prompt
    if ($global:Error.Count -gt 0) { $global:__kt_error = $global:Error[0] }

    # Base64 of the line's UTF-8 bytes into __kt_enc.
    function global:__kt_b64([string]$s) {
        $global:__kt_enc = [System.Convert]::ToBase64String([System.Text.Encoding]::UTF8.GetBytes($s))
    }

    # Control characters of a branch or an environment name become "?".
    function global:__kt_clean([string]$s) {
        return [regex]::Replace($s, '[\x00-\x1f\x7f]', '?')
    }

    # The repository of the folder: __kt_branch and __kt_marks, without starting a program.
    function global:__kt_repo([string]$here) {
        $global:__kt_branch = ''
        $global:__kt_marks = ''
        $d = $here
        while ($d) {
            if (Test-Path -LiteralPath (Join-Path $d '.git')) { break }
            $up = Split-Path -Parent $d
            if (-not $up -or $up -eq $d) { return }
            $d = $up
        }
        if (-not $d) { return }
        $g = Join-Path $d '.git'
        if (Test-Path -LiteralPath $g -PathType Leaf) {
            $first = Get-Content -LiteralPath $g -TotalCount 1 -ErrorAction SilentlyContinue
            if (-not $first) { return }
            $g = $first -replace '^gitdir: ', ''
            if (-not [System.IO.Path]::IsPathRooted($g)) { $g = Join-Path $d $g }
        }
        $head = Get-Content -LiteralPath (Join-Path $g 'HEAD') -TotalCount 1 -ErrorAction SilentlyContinue
        if (-not $head) { return }
        if ($head.StartsWith('ref: refs/heads/')) { $branch = $head.Substring(16) }
        else { $branch = $head.Substring(0, [Math]::Min(7, $head.Length)) }
        $global:__kt_branch = __kt_clean $branch
        $key = $d
        if ($key -match '^[A-Za-z]:') { $key = '/' + $key.Substring(0, 1) + $key.Substring(2) }
        $key = [regex]::Replace($key.ToLowerInvariant(), '[^a-z0-9]', '_')
        $file = Join-Path (Join-Path $global:__kt_dir 'git') $key
        $marks = Get-Content -LiteralPath $file -TotalCount 1 -ErrorAction SilentlyContinue
        if ($marks) { $global:__kt_marks = [regex]::Replace($marks, '[^*+0-9 ↑↓]', '?') }
    }

    function global:__kt_root {
        if ($env:KIVOTERM_ELEVATED) { return $true }
        if ($global:__kt_windows) {
            $who = [Security.Principal.WindowsPrincipal][Security.Principal.WindowsIdentity]::GetCurrent()
            return $who.IsInRole([Security.Principal.WindowsBuiltInRole]::Administrator)
        }
        return [System.Environment]::UserName -eq 'root'
    }

    # At every prompt: D after a command, the folder, the prompt of the style between A and B.
    function global:prompt {
        $ok = $?
        $code = $global:LASTEXITCODE
        $e = $global:__kt_esc
        $st = $global:__kt_st
        $s = 0
        if (-not $ok) {
            $newest = if ($global:Error.Count -gt 0) { $global:Error[0] } else { $null }
            $added = $null -ne $newest -and -not [object]::ReferenceEquals($newest, $global:__kt_error)
            if ($added -or -not ($code -is [int]) -or $code -eq 0) { $s = 1 } else { $s = $code }
        }
        $after = $global:__kt_pending
        if ($after) { [Console]::Write("$e]133;D;$s$st") }
        $loc = $ExecutionContext.SessionState.Path.CurrentLocation
        if ($loc.Provider.Name -eq 'FileSystem') {
            $path = $loc.ProviderPath
            if ($global:__kt_windows) { [Console]::Write("$e]9;9;`"$path`"$st") }
            else { [Console]::Write("$e]7;file://$([System.Net.Dns]::GetHostName())$path$st") }
        }
        $style = 'informative'
        $file = Join-Path $global:__kt_dir 'style'
        $word = Get-Content -LiteralPath $file -TotalCount 1 -ErrorAction SilentlyContinue
        if ($word -in @('own', 'classic', 'minimal')) { $style = $word }
        $took = ''
        if ($after -and $null -ne $global:__kt_t0) {
            $ticks = [System.Diagnostics.Stopwatch]::GetTimestamp() - $global:__kt_t0
            $ms = [long][Math]::Floor($ticks * 1000.0 / [System.Diagnostics.Stopwatch]::Frequency)
            if ($ms -ge 2000) { $took = "took $([Math]::Floor($ms / 1000)).$([Math]::Floor(($ms % 1000) / 100)) s" }
        }
        $global:__kt_t0 = $null
        $global:__kt_pending = $false
        $user = [System.Environment]::UserName
        $machine = [System.Environment]::MachineName
        $here = if ($loc.Provider.Name -eq 'FileSystem') { $loc.ProviderPath } else { $loc.Path }
        $shown = $here
        if ($HOME -and $here.StartsWith($HOME)) { $shown = '~' + $here.Substring($HOME.Length) }
        switch ($style) {
            'own' { $text = if ($global:__kt_own_prompt) { & $global:__kt_own_prompt } else { 'PS> ' } }
            'classic' { $text = "$user@${machine}:$shown$ " }
            'minimal' {
                $leaf = if ($shown -eq '~' -or $shown -eq '/') { $shown } else { Split-Path -Leaf $here }
                $text = "$leaf $ "
            }
            default {
                $info = ''
                __kt_repo $here
                if ($global:__kt_branch -or $global:__kt_marks) { $info += " $e[35m$($global:__kt_branch)$($global:__kt_marks)$e[0m" }
                if ($after -and $s -ne 0) {
                    if (-not $global:__kt_windows -and $s -gt 128 -and $s -lt 144) {
                        $info += " $e[31m$s $($global:__kt_signals[$s - 128])$e[0m"
                    } else {
                        $info += " $e[31m$s$e[0m"
                    }
                }
                if ($took) { $info += " $e[33m$took$e[0m" }
                $jobs = @(Get-Job -State Running -ErrorAction SilentlyContinue).Count
                if ($jobs -eq 1) { $info += " $e[2m1 job$e[0m" }
                elseif ($jobs -gt 1) { $info += " $e[2m$jobs jobs$e[0m" }
                $py = ''
                if ($env:CONDA_DEFAULT_ENV) { $py = $env:CONDA_DEFAULT_ENV }
                elseif ($env:VIRTUAL_ENV) { $py = Split-Path -Leaf $env:VIRTUAL_ENV }
                if ($py) { $info += " $e[2m$(__kt_clean $py)$e[0m" }
                $char = if (__kt_root) { "$e[31m#$e[0m" } else { '$' }
                $text = "$e[32m$user@$machine$e[0m $e[1;34m$shown$e[0m$info`n$char "
            }
        }
        if ($global:Error.Count -gt 0) { $global:__kt_error = $global:Error[0] }
        $global:LASTEXITCODE = $code
        return "$e]133;A$st$text$e]133;B$st"
    }

    # Once a line is entered: its start time, the command-line mark, C.
    function global:__kt_preexec([string]$line) {
        if ([string]::IsNullOrWhiteSpace($line)) { return }
        $e = $global:__kt_esc
        $st = $global:__kt_st
        $global:__kt_t0 = [System.Diagnostics.Stopwatch]::GetTimestamp()
        $global:__kt_pending = $true
        if ($env:KIVOTERM_RECORDS_HISTORY -ne '0') {
            if ($line[0] -eq ' ' -or $line[0] -eq "`t") {
                [Console]::Write("$e]6973;cmd;IA==$st")
            } elseif ([System.Text.Encoding]::UTF8.GetByteCount($line) -le 48128) {
                __kt_b64 $line
                [Console]::Write("$e]6973;cmd;$($global:__kt_enc)$st")
            }
        }
        [Console]::Write("$e]133;C$st")
    }

    if (Get-Module -Name PSReadLine) {
        $global:__kt_readline = $function:PSConsoleHostReadLine
        function global:PSConsoleHostReadLine {
            $line = if ($global:__kt_readline) { & $global:__kt_readline }
                    else { [Microsoft.PowerShell.PSConsoleReadLine]::ReadLine($Host.Runspace, $ExecutionContext) }
            __kt_preexec $line
            return $line
        }
    }
}
