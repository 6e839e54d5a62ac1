<#
.SYNOPSIS
    Installs one version of the .NET SDK from the official download feed.
.DESCRIPTION
    Downloads the SDK archive of the given version for this machine's operating system and
    processor and unpacks it into the install folder. Versions that are already there stay.
.PARAMETER Version
    The exact SDK version, for example 8.0.100 or 9.0.100-preview.7.24407.12.
.PARAMETER InstallDir
    The folder that holds the "dotnet" host and its "sdk" folder.
.PARAMETER SkipNonVersionedFiles
    Keep the files outside the versioned folders (the "dotnet" host, license texts) when the
    install folder already has them.
.PARAMETER NoPath
    Do not put the install folder on the PATH of this session.
#>
[CmdletBinding()]
param(
    [Parameter(Mandatory = $true)][string]$Version,
    [Parameter(Mandatory = $true)][string]$InstallDir,
    [switch]$SkipNonVersionedFiles,
    [switch]$NoPath
)

Set-StrictMode -Version 3.0
$ErrorActionPreference = 'Stop'
$ProgressPreference = 'SilentlyContinue'

$Feed = 'https://builds.dotnet.microsoft.com/dotnet'

function Write-Step([string]$Message) {
    Write-Output "dotnet-install: $Message"
}

function Get-Platform {
    $onWindows = [System.Environment]::OSVersion.Platform -eq [System.PlatformID]::Win32NT
    $architecture = [System.Runtime.InteropServices.RuntimeInformation]::OSArchitecture
    $cpu = switch ($architecture.ToString()) {
        'X64' { 'x64' }
        'Arm64' { 'arm64' }
        'X86' { 'x86' }
        default { throw "Unsupported processor architecture: $architecture" }
    }
    if ($onWindows) {
        return @{ Rid = "win-$cpu"; Extension = 'zip' }
    }
    $os = if ([System.Runtime.InteropServices.RuntimeInformation]::IsOSPlatform(
            [System.Runtime.InteropServices.OSPlatform]::OSX)) { 'osx' } else { 'linux' }
    return @{ Rid = "$os-$cpu"; Extension = 'tar.gz' }
}

function Expand-SdkArchive([string]$Archive, [string]$Extension, [string]$Destination) {
    New-Item -ItemType Directory -Force -Path $Destination | Out-Null
    if ($Extension -eq 'zip') {
        Add-Type -AssemblyName System.IO.Compression.FileSystem
        [System.IO.Compression.ZipFile]::ExtractToDirectory($Archive, $Destination)
    } else {
        & tar -xzf $Archive -C $Destination
        if ($LASTEXITCODE -ne 0) { throw "tar failed with exit code $LASTEXITCODE" }
    }
}

# Copies the unpacked tree into the install folder. Files at its top are not versioned: they are
# shared by every SDK in the folder, so an existing one stays when the caller asks for it.
function Copy-SdkFiles([string]$Source, [string]$Destination, [bool]$KeepNonVersioned) {
    $sourceRoot = (Resolve-Path -LiteralPath $Source).Path.TrimEnd('\', '/')
    foreach ($file in Get-ChildItem -LiteralPath $sourceRoot -Recurse -File -Force) {
        $relative = $file.FullName.Substring($sourceRoot.Length + 1)
        $target = Join-Path $Destination $relative
        $isNonVersioned = ($relative.IndexOfAny([char[]]@('\', '/')) -lt 0)
        if ($isNonVersioned -and $KeepNonVersioned -and (Test-Path -LiteralPath $target)) {
            continue
        }
        if (-not $isNonVersioned -and (Test-Path -LiteralPath $target)) {
            continue
        }
        $targetFolder = Split-Path -Parent $target
        New-Item -ItemType Directory -Force -Path $targetFolder | Out-Null
        Copy-Item -LiteralPath $file.FullName -Destination $target -Force
    }
}

try {
    if ($Version -notmatch '^\d+\.\d+\.\d+(-[0-9A-Za-z.-]+)?$') {
        throw "Not an SDK version: $Version"
    }
    $platform = Get-Platform
    $archiveName = "dotnet-sdk-$Version-$($platform.Rid).$($platform.Extension)"
    $url = "$Feed/Sdk/$Version/$archiveName"

    if (Test-Path -LiteralPath (Join-Path $InstallDir (Join-Path 'sdk' $Version))) {
        Write-Step "SDK $Version is already installed in $InstallDir"
    } else {
        $work = Join-Path ([System.IO.Path]::GetTempPath()) ([System.IO.Path]::GetRandomFileName())
        New-Item -ItemType Directory -Force -Path $work | Out-Null
        try {
            $archive = Join-Path $work $archiveName
            Write-Step "Downloading $url"
            [System.Net.ServicePointManager]::SecurityProtocol =
                [System.Net.ServicePointManager]::SecurityProtocol -bor
                [System.Net.SecurityProtocolType]::Tls12
            Invoke-WebRequest -Uri $url -OutFile $archive -UseBasicParsing
            $unpacked = Join-Path $work 'sdk'
            Write-Step "Unpacking $archiveName"
            Expand-SdkArchive $archive $platform.Extension $unpacked
            New-Item -ItemType Directory -Force -Path $InstallDir | Out-Null
            Copy-SdkFiles $unpacked $InstallDir $SkipNonVersionedFiles.IsPresent
        } finally {
            Remove-Item -LiteralPath $work -Recurse -Force -ErrorAction SilentlyContinue
        }
        Write-Step "Installed SDK $Version in $InstallDir"
    }

    if (-not $NoPath) {
        $separator = [System.IO.Path]::PathSeparator
        $env:PATH = "$InstallDir$separator$env:PATH"
        Write-Step "Added $InstallDir to PATH for this session"
    }
    exit 0
} catch {
    [Console]::Error.WriteLine("dotnet-install: $($_.Exception.Message)")
    exit 1
}
