"""The release and its check, as modules a reader can hold in mind one at
a time; scripts/release is the thin command over them.

    errors      what a release says when it stops: ReleaseError, Refused, Stopped
    secrets     the PIN and password out of the environment, no core file holding them
    processes   tools run in process groups of their own, secrets through pipes, stops
    files       the release's files and names, hashing once
    inputs      every input checked before anything is built, each refusal said
    signing     the certificate and key checked, copies signed, signatures read and verified
    building    Updater.exe twice and conformance.exe, BUILDINFO, where two builds differ
    making      the release assembled in a staging folder and renamed into place
    verifying   --check: what vouches for each file of a release, as a Verdict
    zipcheck    the zip held to what the release's writer makes of the proven folder
"""
