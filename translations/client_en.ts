<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="en_US">
<context>
    <name>HVC::FileDetails</name>
    <message numerus="yes">
        <source>Locked by %1 - Expires in %2 minute(s)</source>
        <comment>remaining time before lock expires</comment>
        <translation>
            <numerusform>Locked by %1 - Expires in %2 minute</numerusform>
            <numerusform>Locked by %1 - Expires in %2 minutes</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%1 second(s) ago</source>
        <comment>seconds elapsed since file last modified</comment>
        <translation>
            <numerusform>%1 second ago</numerusform>
            <numerusform>%1 seconds ago</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%1 minute(s) ago</source>
        <comment>minutes elapsed since file last modified</comment>
        <translation>
            <numerusform>%1 minute ago</numerusform>
            <numerusform>%1 minutes ago</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%1 hour(s) ago</source>
        <comment>hours elapsed since file last modified</comment>
        <translation>
            <numerusform>%1 hour ago</numerusform>
            <numerusform>%1 hours ago</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%1 day(s) ago</source>
        <comment>days elapsed since file last modified</comment>
        <translation>
            <numerusform>%1 day ago</numerusform>
            <numerusform>%1 days ago</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%1 month(s) ago</source>
        <comment>months elapsed since file last modified</comment>
        <translation>
            <numerusform>%1 month ago</numerusform>
            <numerusform>%1 months ago</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%1 year(s) ago</source>
        <comment>years elapsed since file last modified</comment>
        <translation>
            <numerusform>%1 year ago</numerusform>
            <numerusform>%1 years ago</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>HVC::Folder</name>
    <message numerus="yes">
        <source>%1 has and %n other file(s) have sync conflicts.</source>
        <translation>
            <numerusform>%1 and %n other file have sync conflicts.</numerusform>
            <numerusform>%1 and %n other files have sync conflicts.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%1 and %n other file(s) could not be synced due to errors. See the log for details.</source>
        <translation>
            <numerusform>%1 and %n other file could not be synced due to errors. See the log for details.</numerusform>
            <numerusform>%1 and %n other files could not be synced due to errors. See the log for details.</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>HVC::FolderStatusModel</name>
    <message numerus="yes">
        <source>Waiting for %n other folder(s) …</source>
        <translation>
            <numerusform>Waiting for %n other folder …</numerusform>
            <numerusform>Waiting for %n other folders …</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>HVC::SocketApi</name>
    <message numerus="yes">
        <source>Expires in %n minutes</source>
        <comment>remaining time before lock expires</comment>
        <translation>
            <numerusform>Expires in %n minute</numerusform>
            <numerusform>Expires in %n minutes</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>HVC::User</name>
    <message numerus="yes">
        <source>%n notification(s)</source>
        <translation>
            <numerusform>%n notification</numerusform>
            <numerusform>%n notifications</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>HVC::UserStatusSelectorModel</name>
    <message numerus="yes">
        <source>%n minute(s)</source>
        <translation>
            <numerusform>%n minute</numerusform>
            <numerusform>%n minutes</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n hour(s)</source>
        <translation>
            <numerusform>%n hour</numerusform>
            <numerusform>%n hours</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n day(s)</source>
        <translation>
            <numerusform>%n day</numerusform>
            <numerusform>%n days</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>ResolveConflictsDialog</name>
    <message numerus="yes">
        <source>%1 files in conflict</source>
        <comment>indicate the number of conflicts to resolve</comment>
        <translation>
            <numerusform>%1 file in conflict</numerusform>
            <numerusform>%1 files in conflict</numerusform>
        </translation>
    </message>
</context>
</TS>
