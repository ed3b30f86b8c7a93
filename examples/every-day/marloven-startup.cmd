@echo off
rem MARLOVEN at log on: put this file in the Startup folder (Win+R, shell:startup).
rem marloven.exe and its schedule marloven.cfg are in %USERPROFILE%\marloven.
cd /d "%USERPROFILE%\marloven" && marloven.exe
