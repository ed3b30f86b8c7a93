@echo off
rem MARLOVEN at log on: put this file in the Startup folder (Win+R, shell:startup).
rem marloven.exe and its schedule marloven.cfg are in %USERPROFILE%\marloven. With
rem --catch-up it also makes the jobs of the days missed since its last completed run.
cd /d "%USERPROFILE%\marloven" && marloven.exe --catch-up
