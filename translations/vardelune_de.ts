<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>About</name>
    <message>
        <source>About Vardelune</source>
        <translation>Über Vardelune</translation>
    </message>
    <message>
        <source>Vardelune</source>
        <translation>Vardelune</translation>
    </message>
    <message>
        <source>Written for people who watch ports.</source>
        <translation>Für alle, die Ports überwachen.</translation>
    </message>
    <message>
        <source>Built with C++ and Qt.</source>
        <translation>Erstellt mit C++ und Qt.</translation>
    </message>
    <message>
        <source>Vardelune is an Internet application that acts as a server and watches a specified port for connection, transmission of data, and the close of a connection.</source>
        <translation>Vardelune ist ein Internetprogramm, das als Server einen Port auf Verbindungen, gesendete Daten und das Ende von Verbindungen überwacht.</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Version %1</source>
        <translation>Version %1</translation>
    </message>
</context>
<context>
    <name>CommandLine</name>
    <message>
        <source>Start listening at once, as if Listen were pressed.</source>
        <translation>Sofort überwachen, als wäre „Überwachen“ gedrückt worden.</translation>
    </message>
    <message>
        <source>Log what the client sends (Watch Client Data).</source>
        <translation>Protokollieren, was der Client sendet (Clientdaten mitschreiben).</translation>
    </message>
    <message>
        <source>Turn every request away and log it as blocked (Lock Port).</source>
        <translation>Jede Anfrage abweisen und als blockiert protokollieren (Port sperren).</translation>
    </message>
    <message>
        <source>Beep on each connection (Beep on Connect).</source>
        <translation>Bei jeder Verbindung einen Signalton geben (Signalton bei Verbindung).</translation>
    </message>
    <message>
        <source>Append every entry to FILE as it is logged. SIGHUP reopens it.</source>
        <translation>Jeden Eintrag sofort an DATEI anhängen. SIGHUP öffnet sie neu.</translation>
    </message>
    <message>
        <source>With --headless: the log&apos;s text (text, the default) or one JSON object per entry and line (json).</source>
        <translation>Mit --headless: der Text des Protokolls (text, die Vorgabe) oder ein JSON-Objekt je Eintrag und Zeile (json).</translation>
    </message>
    <message>
        <source>Unexpected argument &apos;%1&apos;.</source>
        <translation>Unerwartetes Argument „%1“.</translation>
    </message>
    <message>
        <source>Invalid port number &apos;%1&apos;. Port number must be between 1 and 9999.</source>
        <translation>Ungültige Portnummer „%1“. Die Portnummer muss zwischen 1 und 9999 liegen.</translation>
    </message>
    <message>
        <source>--log needs the name of a file.</source>
        <translation>--log braucht den Namen einer Datei.</translation>
    </message>
    <message>
        <source>Unknown format &apos;%1&apos;: use text or json.</source>
        <translation>Unbekanntes Format „%1“: text oder json verwenden.</translation>
    </message>
    <message>
        <source>--headless needs --port N.</source>
        <translation>--headless braucht --port N.</translation>
    </message>
    <message>
        <source>--beep needs the window; it cannot be used with --headless.</source>
        <translation>--beep braucht das Fenster; es geht nicht zusammen mit --headless.</translation>
    </message>
    <message>
        <source>--format is for --headless.</source>
        <translation>--format gilt nur mit --headless.</translation>
    </message>
    <message>
        <source>Append every entry to FILE as it is logged. FILE may be read, renamed or deleted meanwhile: the next entry goes to a new FILE under its name.</source>
        <translation>Jeden Eintrag sofort an DATEI anhängen. DATEI darf währenddessen gelesen, umbenannt oder gelöscht werden: Der nächste Eintrag geht in eine neue DATEI unter ihrem Namen.</translation>
    </message>
    <message>
        <source>Try &apos;%1 --help&apos; for more information.</source>
        <translation>„%1 --help“ gibt weitere Informationen.</translation>
    </message>
    <message>
        <source>Give a desktop notification for each connection (Notify on Connect).</source>
        <translation>Bei jeder Verbindung eine Desktop-Benachrichtigung zeigen (Bei Verbindung benachrichtigen).</translation>
    </message>
    <message>
        <source>The form of the --log file: the log&apos;s entries (text, the default) or JSON Lines with the date (json).</source>
        <translation>Die Form der Datei von --log: die Einträge des Protokolls (text, die Vorgabe) oder JSON Lines mit Datum (json).</translation>
    </message>
    <message>
        <source>Unknown log format &apos;%1&apos;: use text or json.</source>
        <translation>Unbekanntes Protokollformat „%1“: text oder json verwenden.</translation>
    </message>
    <message>
        <source>--log-format needs --log FILE.</source>
        <translation>--log-format braucht --log DATEI.</translation>
    </message>
    <message>
        <source>--notify needs the window; it cannot be used with --headless.</source>
        <translation>--notify braucht das Fenster; es geht nicht zusammen mit --headless.</translation>
    </message>
    <message>
        <source>Serve the watch&apos;s metrics for Prometheus at http://ADDRESS:PORT/metrics; on 127.0.0.1 unless an address is given (an IPv6 one in brackets: [::1]:9300).</source>
        <translation>Die Messwerte der Überwachung für Prometheus unter http://ADRESSE:PORT/metrics bereitstellen; auf 127.0.0.1, sofern keine Adresse angegeben ist (eine IPv6-Adresse in eckigen Klammern: [::1]:9300).</translation>
    </message>
    <message>
        <source>Invalid metrics address &apos;%1&apos;: give PORT (1 to 65535), ADDRESS:PORT or [IPv6 ADDRESS]:PORT.</source>
        <translation>Ungültige Adresse für die Messwerte &apos;%1&apos;: PORT (1 bis 65535), ADRESSE:PORT oder [IPv6-ADRESSE]:PORT angeben.</translation>
    </message>
    <message>
        <source>Invalid port number &apos;%1&apos;. Port number must be between 1 and 65535.</source>
        <translation>Ungültige Portnummer „%1“. Die Portnummer muss zwischen 1 und 65535 liegen.</translation>
    </message>
    <message>
        <source>Invalid port range &apos;%1&apos;: its first port is above its last.</source>
        <translation>Ungültiger Portbereich „%1“: sein erster Port liegt über seinem letzten.</translation>
    </message>
    <message>
        <source>The port to watch for this start, 1 to 9999. With --headless any port, 1 to 65535, and as many as wanted: a list with ranges (22,23,8000-8010), and the option given again.</source>
        <translation>Der zu überwachende Port für diesen Start, 1 bis 9999. Mit --headless jeder Port, 1 bis 65535, und beliebig viele: eine Liste mit Bereichen (22,23,8000-8010), und die Option mehrmals angegeben.</translation>
    </message>
    <message>
        <source>With --headless: listen on this address alone (an IPv4 or IPv6 address, such as 127.0.0.1 or ::1); without it, on every address.</source>
        <translation>Mit --headless: nur auf dieser Adresse überwachen (eine IPv4- oder IPv6-Adresse wie 127.0.0.1 oder ::1); ohne sie auf jeder Adresse.</translation>
    </message>
    <message>
        <source>The window watches one port; more than one needs --headless.</source>
        <translation>Das Fenster überwacht einen Port; mehr als einer braucht --headless.</translation>
    </message>
    <message>
        <source>--address is for --headless.</source>
        <translation>--address gilt für --headless.</translation>
    </message>
    <message>
        <source>Invalid address &apos;%1&apos;: give an IPv4 or IPv6 address, such as 127.0.0.1 or ::1.</source>
        <translation>Ungültige Adresse „%1“: Geben Sie eine IPv4- oder IPv6-Adresse an, etwa 127.0.0.1 oder ::1.</translation>
    </message>
    <message>
        <source>The port speaks TLS with this certificate (PEM, the server&apos;s first, then its chain); needs --tls-key.</source>
        <translation>Der Port spricht TLS mit diesem Zertifikat (PEM, zuerst das des Servers, dann seine Kette); braucht --tls-key.</translation>
    </message>
    <message>
        <source>The certificate&apos;s private key (PEM), readable by its owner alone; an encrypted one&apos;s passphrase from VARDELUNE_TLS_KEY_PASSPHRASE.</source>
        <translation>Der private Schlüssel des Zertifikats (PEM), nur für seinen Besitzer lesbar; die Passphrase eines verschlüsselten aus VARDELUNE_TLS_KEY_PASSPHRASE.</translation>
    </message>
    <message>
        <source>--tls-cert and --tls-key go together: give both, or --tls alone.</source>
        <translation>--tls-cert und --tls-key gehören zusammen: Geben Sie beide an oder nur --tls.</translation>
    </message>
    <message>
        <source>--tls-cert and --tls-key need the names of files.</source>
        <translation>--tls-cert und --tls-key brauchen Dateinamen.</translation>
    </message>
    <message>
        <source>Windows does not count the datagrams it drops when they come faster than they are taken.</source>
        <translation>Windows zählt die Datagramme nicht, die es verwirft, wenn sie schneller kommen, als sie abgenommen werden.</translation>
    </message>
    <message>
        <source>Datagrams the system drops when they come faster than they are taken are counted where it says how many (Linux).</source>
        <translation>Datagramme, die das System verwirft, wenn sie schneller kommen, als sie abgenommen werden, werden gezählt, wo das System ihre Zahl nennt (Linux).</translation>
    </message>
    <message>
        <source>--udp cannot be used with TLS: TLS needs a TCP connection.</source>
        <translation>--udp kann nicht mit TLS verwendet werden: TLS braucht eine TCP-Verbindung.</translation>
    </message>
    <message>
        <source>Watches TCP ports, or UDP ports with --udp: logs every connection request with the client&apos;s address and the time, optionally what the client sends, and each close.</source>
        <translation>Überwacht TCP-Ports, oder mit --udp UDP-Ports: protokolliert jede Verbindungsanfrage mit der Adresse des Clients und der Uhrzeit, auf Wunsch auch, was der Client sendet, und jedes Schließen.</translation>
    </message>
    <message>
        <source>No window: watch the ports and write every entry to standard output.</source>
        <translation>Ohne Fenster: die Ports überwachen und jeden Eintrag auf die Standardausgabe schreiben.</translation>
    </message>
    <message>
        <source>The port speaks TLS; without --tls-cert, with a self-signed certificate made once and kept, its SHA-256 fingerprint on standard error. The program then sends the TLS handshake. Not with --udp.</source>
        <translation>Der Port spricht TLS; ohne --tls-cert mit einem selbstsignierten Zertifikat, das einmal erstellt und aufbewahrt wird, sein SHA-256-Fingerabdruck in der Standardfehlerausgabe. Das Programm sendet dann den TLS-Handshake. Nicht mit --udp.</translation>
    </message>
    <message>
        <source>Watch the port&apos;s UDP datagrams instead of its TCP connections: each datagram is logged with its sender&apos;s address and port. There is no connection, so there is no close entry and no one-client rule; Lock Port logs each datagram as blocked. Not with TLS.</source>
        <translation>Die UDP-Datagramme des Ports statt seiner TCP-Verbindungen überwachen: Jedes Datagramm wird mit Adresse und Port seines Absenders protokolliert. Es gibt keine Verbindung, also keinen Eintrag für das Schließen und keine Regel von einem Client; Port sperren protokolliert jedes Datagramm als blockiert. Nicht mit TLS.</translation>
    </message>
</context>
<context>
    <name>ConsoleWatcher</name>
    <message>
        <source>Vardelune cannot listen on port %1 again: %2</source>
        <translation>Vardelune kann Port %1 nicht wieder überwachen: %2</translation>
    </message>
    <message>
        <source>Vardelune cannot write to standard output: %1</source>
        <translation>Vardelune kann nicht auf die Standardausgabe schreiben: %1</translation>
    </message>
    <message>
        <source>Vardelune cannot listen on port %1: %2</source>
        <translation>Vardelune kann Port %1 nicht überwachen: %2</translation>
    </message>
    <message>
        <source>Vardelune cannot accept connections on port %1: %2</source>
        <translation>Vardelune kann auf Port %1 keine Verbindungen annehmen: %2</translation>
    </message>
    <message>
        <source>Vardelune cannot catch SIGTERM and SIGHUP: %1</source>
        <translation>Vardelune kann SIGTERM und SIGHUP nicht abfangen: %1</translation>
    </message>
    <message>
        <source>1 connection request was turned away while a client was connected.</source>
        <translation>1 Verbindungsanfrage wurde abgewiesen, während ein Client verbunden war.</translation>
    </message>
    <message>
        <source>%1 connection requests were turned away while a client was connected.</source>
        <translation>%1 Verbindungsanfragen wurden abgewiesen, während ein Client verbunden war.</translation>
    </message>
    <message>
        <source>Vardelune cannot catch Ctrl+C and the closing of the console: %1</source>
        <translation>Vardelune kann Strg+C und das Schließen der Konsole nicht abfangen: %1</translation>
    </message>
    <message>
        <source>Listening on port %1</source>
        <translation>Überwache Port %1</translation>
    </message>
    <message>
        <source>its terminal hung up</source>
        <translation>ihr Terminal wurde getrennt</translation>
    </message>
    <message>
        <source>nobody reads it any more</source>
        <translation>niemand liest sie mehr</translation>
    </message>
    <message>
        <source>Vardelune ended before standard output took all of its output. Entries not written: %1</source>
        <translation>Vardelune wurde beendet, bevor die Standardausgabe seine ganze Ausgabe aufgenommen hat. Nicht geschriebene Einträge: %1</translation>
    </message>
    <message>
        <source>Vardelune cannot serve metrics on %1: %2</source>
        <translation>Vardelune kann die Messwerte nicht auf %1 bereitstellen: %2</translation>
    </message>
    <message>
        <source>Serving metrics at http://%1/metrics</source>
        <translation>Messwerte unter http://%1/metrics</translation>
    </message>
    <message>
        <source>Vardelune cannot listen on port %1 at %2: %3</source>
        <translation>Vardelune kann Port %1 auf %2 nicht überwachen: %3</translation>
    </message>
    <message>
        <source>Listening on port %1 at %2</source>
        <translation>Überwache Port %1 auf %2</translation>
    </message>
    <message>
        <source>Listening on ports %1</source>
        <translation>Überwache die Ports %1</translation>
    </message>
    <message>
        <source>Listening on ports %1 at %2</source>
        <translation>Überwache die Ports %1 auf %2</translation>
    </message>
    <message>
        <source>Listening on UDP port %1</source>
        <translation>Überwache UDP-Port %1</translation>
    </message>
    <message>
        <source>The system dropped %1 datagrams that came faster than Vardelune could take them.</source>
        <translation>Das System hat %1 Datagramme verworfen, die schneller kamen, als Vardelune sie abnehmen konnte.</translation>
    </message>
    <message>
        <source>Listening on UDP port %1 at %2</source>
        <translation>Überwache UDP-Port %1 auf %2</translation>
    </message>
    <message>
        <source>Listening on UDP ports %1</source>
        <translation>Überwache die UDP-Ports %1</translation>
    </message>
    <message>
        <source>Listening on UDP ports %1 at %2</source>
        <translation>Überwache die UDP-Ports %1 auf %2</translation>
    </message>
</context>
<context>
    <name>Inet</name>
    <message>
        <source>A download is already running.</source>
        <translation>Es läuft bereits ein Download.</translation>
    </message>
    <message>
        <source>Only http and https addresses are downloaded, and &quot;%1&quot; is none.</source>
        <translation>Nur http- und https-Adressen werden heruntergeladen, und „%1“ ist keine.</translation>
    </message>
    <message>
        <source>The server answered %1 %2.</source>
        <translation>Der Server antwortete %1 %2.</translation>
    </message>
    <message>
        <source>The server sent the download to &quot;%1&quot;, which is not followed.</source>
        <translation>Der Server leitete den Download nach „%1“ um; dem wird nicht gefolgt.</translation>
    </message>
    <message>
        <source>The server sent nothing for %1 seconds, so the download was given up.</source>
        <translation>Der Server hat %1 Sekunden lang nichts gesendet; der Download wurde deshalb aufgegeben.</translation>
    </message>
</context>
<context>
    <name>LiveLogFile</name>
    <message>
        <source>Vardelune cannot open the log file %1: %2</source>
        <translation>Vardelune kann die Protokolldatei %1 nicht öffnen: %2</translation>
    </message>
    <message>
        <source>Vardelune cannot write to the log file %1: %2</source>
        <translation>Vardelune kann nicht in die Protokolldatei %1 schreiben: %2</translation>
    </message>
    <message>
        <source>the symbolic link %1 is not followed: it lies in a folder that anyone may write to, and belongs neither to this user nor to the folder&apos;s owner</source>
        <translation>der symbolischen Verknüpfung %1 wird nicht gefolgt: Sie liegt in einem Ordner, in den jeder schreiben darf, und gehört weder diesem Benutzer noch dem Besitzer des Ordners</translation>
    </message>
    <message>
        <source>Vardelune cannot open the log file %1 anew after it was moved away; the entries go on into the moved file: %2</source>
        <translation>Vardelune kann die Protokolldatei %1 nicht neu öffnen, nachdem sie verschoben wurde; die Einträge gehen weiter in die verschobene Datei: %2</translation>
    </message>
    <message>
        <source>the file %1 is not written to: it lies in a sticky folder that others may write to, and belongs neither to this user nor to the folder&apos;s owner</source>
        <translation>in die Datei %1 wird nicht geschrieben: Sie liegt in einem Ordner mit Sticky-Bit, in den andere schreiben dürfen, und gehört weder diesem Benutzer noch dem Besitzer des Ordners</translation>
    </message>
    <message>
        <source>Vardelune cannot open the log file %1 anew; the entries go on into the file it had open: %2</source>
        <translation>Vardelune kann die Protokolldatei %1 nicht neu öffnen; die Einträge gehen weiter in die bisher geöffnete Datei: %2</translation>
    </message>
</context>
<context>
    <name>LogBox</name>
    <message>
        <source>Activity log</source>
        <translation>Aktivitätsprotokoll</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>Kopieren</translation>
    </message>
    <message>
        <source>Select All</source>
        <translation>Alles auswählen</translation>
    </message>
    <message>
        <source>Show Data as Hex</source>
        <translation>Daten hexadezimal anzeigen</translation>
    </message>
</context>
<context>
    <name>LogContextMenu</name>
    <message>
        <source>Copy</source>
        <translation>Kopieren</translation>
    </message>
    <message>
        <source>Copy Log Window</source>
        <translation>Protokoll kopieren</translation>
    </message>
    <message>
        <source>Select All</source>
        <translation>Alles auswählen</translation>
    </message>
    <message>
        <source>Save Client Data As…</source>
        <translation>Client-Daten speichern unter…</translation>
    </message>
    <message>
        <source>Save Log To File…</source>
        <translation>Protokoll in Datei speichern…</translation>
    </message>
    <message>
        <source>Erase Log Window</source>
        <translation>Protokoll löschen</translation>
    </message>
</context>
<context>
    <name>LogFindBar</name>
    <message>
        <source>Find…</source>
        <translation>Suchen…</translation>
    </message>
    <message>
        <source>Find Next</source>
        <translation>Weitersuchen</translation>
    </message>
    <message>
        <source>Find Previous</source>
        <translation>Rückwärts suchen</translation>
    </message>
    <message>
        <source>Nothing matches</source>
        <translation>Keine Treffer</translation>
    </message>
    <message>
        <source>Find in the log</source>
        <translation>Im Protokoll suchen</translation>
    </message>
    <message>
        <source>Find</source>
        <translation>Suchen</translation>
    </message>
    <message>
        <source>Previous match (Shift+F3)</source>
        <translation>Vorheriger Treffer (Umschalt+F3)</translation>
    </message>
    <message>
        <source>Next match (F3)</source>
        <translation>Nächster Treffer (F3)</translation>
    </message>
    <message>
        <source>Match case</source>
        <translation>Groß-/Kleinschreibung beachten</translation>
    </message>
    <message>
        <source>Close the find bar (Escape)</source>
        <translation>Suchleiste schließen (Esc)</translation>
    </message>
    <message>
        <source>Close the find bar</source>
        <translation>Suchleiste schließen</translation>
    </message>
    <message>
        <source>Searching…</source>
        <translation>Suche läuft…</translation>
    </message>
</context>
<context>
    <name>LogWindow</name>
    <message>
        <source>Vardelune - Activity Log</source>
        <translation>Vardelune - Aktivitätsprotokoll</translation>
    </message>
    <message>
        <source>Activity log</source>
        <translation>Aktivitätsprotokoll</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>Kopieren</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
</context>
<context>
    <name>MetricsServer</name>
    <message>
        <source>Vardelune cannot accept connections on the metrics port %1: %2</source>
        <translation>Vardelune kann auf dem Port der Messwerte %1 keine Verbindungen annehmen: %2</translation>
    </message>
</context>
<context>
    <name>Module1</name>
    <message>
        <source>The settings could not be saved.</source>
        <translation>Die Einstellungen konnten nicht gespeichert werden.</translation>
    </message>
    <message>
        <source>Settings Not Saved</source>
        <translation>Einstellungen nicht gespeichert</translation>
    </message>
</context>
<context>
    <name>PortInfo</name>
    <message>
        <source>Vardelune - Port Information</source>
        <translation>Vardelune - Port-Info</translation>
    </message>
    <message>
        <source>Port Information</source>
        <translation>Port-Info</translation>
    </message>
    <message>
        <source>Port 7 - Echo Protocol</source>
        <translation>Port 7 - Echo-Protokoll</translation>
    </message>
    <message>
        <source>Port 17 - Quote of the Day Protocol</source>
        <translation>Port 17 - Zitat-des-Tages-Protokoll</translation>
    </message>
    <message>
        <source>Port 21 - File Transfer Protocol (FTP)</source>
        <translation>Port 21 - Dateiübertragungsprotokoll (FTP)</translation>
    </message>
    <message>
        <source>Port 23 - Telnet Protocol</source>
        <translation>Port 23 - Telnet-Protokoll</translation>
    </message>
    <message>
        <source>Port 25 - Send Mail Transport Protocol (SMTP)</source>
        <translation>Port 25 - Mail-Transportprotokoll (SMTP)</translation>
    </message>
    <message>
        <source>Port 70 - Gopher Protocol</source>
        <translation>Port 70 - Gopher-Protokoll</translation>
    </message>
    <message>
        <source>Port 79 - Finger Protocol</source>
        <translation>Port 79 - Finger-Protokoll</translation>
    </message>
    <message>
        <source>Port 80 - HyperText Transport Protocol (HTTP)</source>
        <translation>Port 80 - Hypertext-Transportprotokoll (HTTP)</translation>
    </message>
    <message>
        <source>Port 110 - Post Office Protocol (POP)</source>
        <translation>Port 110 - Post-Office-Protokoll (POP)</translation>
    </message>
    <message>
        <source>Port 139 - Windows Bug Port</source>
        <translation>Port 139 - Windows-Bug-Port</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>QFileDialog</name>
    <message>
        <source>Save As</source>
        <translation>Speichern unter</translation>
    </message>
</context>
<context>
    <name>QNativeSocketEngine</name>
    <message>
        <source>The bound address is already in use</source>
        <translation>Die gebundene Adresse ist bereits in Gebrauch</translation>
    </message>
    <message>
        <source>The address is protected</source>
        <translation>Die Adresse ist geschützt</translation>
    </message>
    <message>
        <source>The address is not available</source>
        <translation>Die Adresse ist nicht verfügbar</translation>
    </message>
</context>
<context>
    <name>QtDesktop</name>
    <message>
        <source>The settings file %1 cannot be written.</source>
        <translation>Die Einstellungsdatei %1 kann nicht geschrieben werden.</translation>
    </message>
    <message>
        <source>The settings file %1 is not in a readable format, and was left as it is.</source>
        <translation>Die Einstellungsdatei %1 hat kein lesbares Format und wurde so gelassen, wie sie ist.</translation>
    </message>
    <message>
        <source>The settings in the registry under %1 cannot be written.</source>
        <translation>Die Einstellungen in der Registrierung unter %1 können nicht geschrieben werden.</translation>
    </message>
</context>
<context>
    <name>ReplaceFile</name>
    <message>
        <source>%1 is not an ordinary file (%2), so it is not replaced.</source>
        <translation>%1 ist keine gewöhnliche Datei (%2) und wird daher nicht ersetzt.</translation>
    </message>
    <message>
        <source>%1 cannot be written: %2</source>
        <translation>%1 kann nicht geschrieben werden: %2</translation>
    </message>
    <message>
        <source>it is a folder</source>
        <translation>es ist ein Ordner</translation>
    </message>
    <message>
        <source>it is a device</source>
        <translation>es ist ein Gerät</translation>
    </message>
    <message>
        <source>it is a named pipe</source>
        <translation>es ist eine benannte Pipe</translation>
    </message>
    <message>
        <source>it is a socket</source>
        <translation>es ist ein Socket</translation>
    </message>
    <message>
        <source>it is of a special kind</source>
        <translation>es ist von besonderer Art</translation>
    </message>
    <message>
        <source>%1 cannot be replaced with its owner and group kept: %2</source>
        <translation>%1 kann nicht unter Beibehaltung von Eigentümer und Gruppe ersetzt werden: %2</translation>
    </message>
    <message>
        <source>%1 cannot be replaced with its permissions kept: %2</source>
        <translation>%1 kann nicht unter Beibehaltung seiner Zugriffsrechte ersetzt werden: %2</translation>
    </message>
    <message>
        <source>Only %1 of %2 bytes could be written.</source>
        <translation>Nur %1 von %2 Bytes konnten geschrieben werden.</translation>
    </message>
    <message>
        <source>%1 is read-only, so it is not replaced.</source>
        <translation>%1 ist schreibgeschützt und wird daher nicht ersetzt.</translation>
    </message>
</context>
<context>
    <name>TlsIdentity</name>
    <message>
        <source>Vardelune cannot read the TLS certificate %1: %2</source>
        <translation>Vardelune kann das TLS-Zertifikat %1 nicht lesen: %2</translation>
    </message>
    <message>
        <source>%1 holds no PEM certificate.</source>
        <translation>%1 enthält kein PEM-Zertifikat.</translation>
    </message>
    <message>
        <source>The TLS key %1 can be read by others than its owner (%2). A private key must be readable by its owner alone: run chmod 600 on it.</source>
        <translation>Der TLS-Schlüssel %1 ist nicht nur für seinen Besitzer lesbar (%2). Ein privater Schlüssel darf nur für seinen Besitzer lesbar sein: Führen Sie chmod 600 darauf aus.</translation>
    </message>
    <message>
        <source>Vardelune cannot read the TLS key %1: %2</source>
        <translation>Vardelune kann den TLS-Schlüssel %1 nicht lesen: %2</translation>
    </message>
    <message>
        <source>The TLS key %1 is encrypted: give its passphrase in the environment variable %2.</source>
        <translation>Der TLS-Schlüssel %1 ist verschlüsselt: Geben Sie seine Passphrase in der Umgebungsvariablen %2 an.</translation>
    </message>
    <message>
        <source>The TLS key %1 cannot be opened with the passphrase in %2.</source>
        <translation>Der TLS-Schlüssel %1 lässt sich mit der Passphrase in %2 nicht öffnen.</translation>
    </message>
    <message>
        <source>%1 holds no PEM private key (RSA, EC or DSA).</source>
        <translation>%1 enthält keinen privaten PEM-Schlüssel (RSA, EC oder DSA).</translation>
    </message>
    <message>
        <source>TLS: made a self-signed certificate, %1</source>
        <translation>TLS: selbstsigniertes Zertifikat erstellt, %1</translation>
    </message>
    <message>
        <source>TLS certificate: %1</source>
        <translation>TLS-Zertifikat: %1</translation>
    </message>
    <message>
        <source>SHA-256 fingerprint: %1</source>
        <translation>SHA-256-Fingerabdruck: %1</translation>
    </message>
    <message>
        <source>--tls alone cannot make a certificate on this system: give one with --tls-cert FILE --tls-key FILE.</source>
        <translation>--tls allein kann auf diesem System kein Zertifikat erstellen: Geben Sie eines mit --tls-cert DATEI --tls-key DATEI an.</translation>
    </message>
    <message>
        <source>Vardelune cannot make a TLS certificate: %1</source>
        <translation>Vardelune kann kein TLS-Zertifikat erstellen: %1</translation>
    </message>
    <message>
        <source>Vardelune cannot make the folder %1.</source>
        <translation>Vardelune kann den Ordner %1 nicht anlegen.</translation>
    </message>
    <message>
        <source>Vardelune cannot write the TLS key %1: %2</source>
        <translation>Vardelune kann den TLS-Schlüssel %1 nicht schreiben: %2</translation>
    </message>
    <message>
        <source>Vardelune cannot write the TLS certificate %1: %2</source>
        <translation>Vardelune kann das TLS-Zertifikat %1 nicht schreiben: %2</translation>
    </message>
    <message>
        <source>Vardelune cannot speak TLS with the certificate %1 and the key %2: %3</source>
        <translation>Vardelune kann mit dem Zertifikat %1 und dem Schlüssel %2 kein TLS sprechen: %3</translation>
    </message>
    <message>
        <source>The TLS key %1 can be read by others than its owner (%2). A private key must be readable by its owner alone: in its Properties, Security, let no other account read it.</source>
        <translation>Der TLS-Schlüssel %1 ist nicht nur für seinen Besitzer lesbar (%2). Ein privater Schlüssel darf nur für seinen Besitzer lesbar sein: Erlauben Sie in seinen Eigenschaften unter „Sicherheit“ keinem anderen Konto das Lesen.</translation>
    </message>
</context>
<context>
    <name>Update</name>
    <message>
        <source>Vardelune - Self-Updater</source>
        <translation>Vardelune - Selbstaktualisierung</translation>
    </message>
    <message>
        <source>Vardelune</source>
        <translation>Vardelune</translation>
    </message>
    <message>
        <source>Self-Update Utility</source>
        <translation>Selbstaktualisierung</translation>
    </message>
    <message>
        <source>Check for Updates</source>
        <translation>Nach Updates suchen</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <source>The update server did not finish its answer within %1 seconds.</source>
        <translation>Der Update-Server hat seine Antwort nicht innerhalb von %1 Sekunden beendet.</translation>
    </message>
    <message>
        <source>Vardelune could not check for updates at %1, port %2.</source>
        <translation>Vardelune konnte bei %1, Port %2, nicht nach Updates suchen.</translation>
    </message>
    <message>
        <source>Update Check Failed</source>
        <translation>Updatesuche fehlgeschlagen</translation>
    </message>
</context>
<context>
    <name>UpdateDownload</name>
    <message>
        <source>Vardelune - Download Update</source>
        <translation>Vardelune - Update herunterladen</translation>
    </message>
    <message>
        <source>Vardelune</source>
        <translation>Vardelune</translation>
    </message>
    <message>
        <source>Download Update</source>
        <translation>Update herunterladen</translation>
    </message>
    <message>
        <source>Start Download</source>
        <translation>Download starten</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <source>%1 of %2 KiB</source>
        <translation>%1 von %2 KiB</translation>
    </message>
    <message>
        <source>%1 KiB received</source>
        <translation>%1 KiB empfangen</translation>
    </message>
    <message>
        <source>All Files (*.*)|*.*</source>
        <translation>Alle Dateien (*.*)|*.*</translation>
    </message>
    <message>
        <source>Download File To...</source>
        <translation>Datei herunterladen nach...</translation>
    </message>
    <message>
        <source>The file name you specified already exists.  Do you want to overwrite?</source>
        <translation>Die angegebene Datei existiert bereits.  Möchten Sie sie überschreiben?</translation>
    </message>
    <message>
        <source>File Already Exists</source>
        <translation>Datei existiert bereits</translation>
    </message>
    <message>
        <source>Vardelune update download has completed.</source>
        <translation>Das Update von Vardelune wurde vollständig heruntergeladen.</translation>
    </message>
    <message>
        <source>Download Complete</source>
        <translation>Download abgeschlossen</translation>
    </message>
    <message>
        <source>Download Failed</source>
        <translation>Download fehlgeschlagen</translation>
    </message>
    <message>
        <source>The update could not be downloaded from %1.</source>
        <translation>Das Update konnte nicht von %1 heruntergeladen werden.</translation>
    </message>
    <message>
        <source>The update could not be downloaded from %1 to %2.</source>
        <translation>Das Update konnte nicht von %1 nach %2 heruntergeladen werden.</translation>
    </message>
    <message>
        <source>Download progress</source>
        <translation>Downloadfortschritt</translation>
    </message>
</context>
<context>
    <name>UpdateInfo</name>
    <message>
        <source>Vardelune - Update Information</source>
        <translation>Vardelune - Update-Informationen</translation>
    </message>
    <message>
        <source>Vardelune</source>
        <translation>Vardelune</translation>
    </message>
    <message>
        <source>Update Information</source>
        <translation>Update-Informationen</translation>
    </message>
    <message>
        <source>This Version:</source>
        <translation>Diese Version:</translation>
    </message>
    <message>
        <source>Current Version:</source>
        <translation>Aktuelle Version:</translation>
    </message>
    <message>
        <source>URL:</source>
        <translation>URL:</translation>
    </message>
    <message>
        <source>Information:</source>
        <translation>Informationen:</translation>
    </message>
    <message>
        <source>Copy URL To Clipboard</source>
        <translation>URL kopieren</translation>
    </message>
    <message>
        <source>Download Update</source>
        <translation>Herunterladen</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
</context>
<context>
    <name>UpdateMod</name>
    <message>
        <source>Update information file corrupt.  Please report this error to Brannoch at:</source>
        <translation>Die Update-Informationsdatei ist beschädigt.  Bitte melden Sie diesen Fehler an Brannoch unter:</translation>
    </message>
    <message>
        <source>Corrupt Update File</source>
        <translation>Beschädigte Update-Datei</translation>
    </message>
    <message>
        <source>Update information file incorrect.  Please report this error to Brannoch at:</source>
        <translation>Die Update-Informationsdatei ist fehlerhaft.  Bitte melden Sie diesen Fehler an Brannoch unter:</translation>
    </message>
    <message>
        <source>Incorrect Update File</source>
        <translation>Fehlerhafte Update-Datei</translation>
    </message>
    <message>
        <source>No Information Transported.</source>
        <translation>Keine Informationen übermittelt.</translation>
    </message>
    <message>
        <source>This is the latest version of Vardelune.</source>
        <translation>Dies ist die neueste Version von Vardelune.</translation>
    </message>
    <message>
        <source>Version Check Done</source>
        <translation>Versionsprüfung abgeschlossen</translation>
    </message>
    <message>
        <source>This Version: </source>
        <translation>Diese Version: </translation>
    </message>
    <message>
        <source>Current Version: </source>
        <translation>Aktuelle Version: </translation>
    </message>
    <message>
        <source>URL To Download From: </source>
        <translation>Download-URL: </translation>
    </message>
    <message>
        <source>Information: </source>
        <translation>Informationen: </translation>
    </message>
</context>
<context>
    <name>Watch</name>
    <message>
        <source>Echo (7)</source>
        <translation>Echo (7)</translation>
    </message>
    <message>
        <source>QOTD (17)</source>
        <translation>QOTD (17)</translation>
    </message>
    <message>
        <source>FTP (21)</source>
        <translation>FTP (21)</translation>
    </message>
    <message>
        <source>Telnet (23)</source>
        <translation>Telnet (23)</translation>
    </message>
    <message>
        <source>SMTP (25)</source>
        <translation>SMTP (25)</translation>
    </message>
    <message>
        <source>Gopher (70)</source>
        <translation>Gopher (70)</translation>
    </message>
    <message>
        <source>Finger (79)</source>
        <translation>Finger (79)</translation>
    </message>
    <message>
        <source>HTTP (80)</source>
        <translation>HTTP (80)</translation>
    </message>
    <message>
        <source>POP (110)</source>
        <translation>POP (110)</translation>
    </message>
    <message>
        <source>Windows Bug (139)</source>
        <translation>Windows-Bug (139)</translation>
    </message>
    <message>
        <source>User Defined</source>
        <translation>Benutzerdefiniert</translation>
    </message>
    <message>
        <source>Enter Port Number To Watch:</source>
        <translation>Zu überwachender Port:</translation>
    </message>
    <message>
        <source>Well-known port</source>
        <translation>Bekannter Port</translation>
    </message>
    <message>
        <source>Listen</source>
        <translation>Überwachen</translation>
    </message>
    <message>
        <source>Activity log</source>
        <translation>Aktivitätsprotokoll</translation>
    </message>
    <message>
        <source>Port Information</source>
        <translation>Port-Info</translation>
    </message>
    <message>
        <source>Logging Options</source>
        <translation>Protokoll</translation>
    </message>
    <message>
        <source>Beep on Connect</source>
        <translation>Signalton bei Verbindung</translation>
    </message>
    <message>
        <source>Lock Port</source>
        <translation>Port sperren</translation>
    </message>
    <message>
        <source>Watch Client Data</source>
        <translation>Clientdaten mitschreiben</translation>
    </message>
    <message>
        <source>Save Log To File</source>
        <translation>Protokoll in Datei speichern</translation>
    </message>
    <message>
        <source>Copy Log Window</source>
        <translation>Protokoll kopieren</translation>
    </message>
    <message>
        <source>Erase Log Window</source>
        <translation>Protokoll löschen</translation>
    </message>
    <message>
        <source>Check for Updates</source>
        <translation>Nach Updates suchen</translation>
    </message>
    <message>
        <source>About</source>
        <translation>Über</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <source>Vardelune - [inactive]</source>
        <translation>Vardelune - [inaktiv]</translation>
    </message>
    <message>
        <source>Vardelune - [%1 Locked]</source>
        <translation>Vardelune - [%1 gesperrt]</translation>
    </message>
    <message>
        <source>Vardelune - [%1]</source>
        <translation>Vardelune - [%1]</translation>
    </message>
    <message>
        <source>Invalid Port Value</source>
        <translation>Ungültiger Portwert</translation>
    </message>
    <message>
        <source>Port number must be between 1 and 9999.</source>
        <translation>Die Portnummer muss zwischen 1 und 9999 liegen.</translation>
    </message>
    <message>
        <source>Invalid Port Number</source>
        <translation>Ungültige Portnummer</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Stopp</translation>
    </message>
    <message>
        <source>Vardelune cannot listen on port%1.</source>
        <translation>Vardelune kann Port%1 nicht überwachen.</translation>
    </message>
    <message>
        <source>Listen Failed</source>
        <translation>Überwachung fehlgeschlagen</translation>
    </message>
    <message>
        <source>Vardelune cannot accept connections on port%1.</source>
        <translation>Vardelune kann auf Port%1 keine Verbindungen annehmen.</translation>
    </message>
    <message>
        <source>Clients that connect meanwhile wait and are not logged; Vardelune keeps trying.</source>
        <translation>Clients, die sich inzwischen verbinden, warten und werden nicht protokolliert; Vardelune versucht es weiter.</translation>
    </message>
    <message>
        <source>Connections Not Accepted</source>
        <translation>Verbindungen nicht angenommen</translation>
    </message>
    <message>
        <source>Vardelune must be already listening to a port to lock the port.</source>
        <translation>Vardelune muss bereits einen Port überwachen, um ihn sperren zu können.</translation>
    </message>
    <message>
        <source>Vardelune Inactive</source>
        <translation>Vardelune inaktiv</translation>
    </message>
    <message>
        <source>Log Files (*.log)|*.log|All Files (*.*)|*.*</source>
        <translation>Protokolldateien (*.log)|*.log|Alle Dateien (*.*)|*.*</translation>
    </message>
    <message>
        <source>The filename you specified already exists.  Are you sure you want to overwrite the file?</source>
        <translation>Die angegebene Datei existiert bereits.  Möchten Sie die Datei wirklich überschreiben?</translation>
    </message>
    <message>
        <source>File Already Exists</source>
        <translation>Datei existiert bereits</translation>
    </message>
    <message>
        <source>The log could not be saved to %1.</source>
        <translation>Das Protokoll konnte nicht in %1 gespeichert werden.</translation>
    </message>
    <message>
        <source>Log Not Saved</source>
        <translation>Protokoll nicht gespeichert</translation>
    </message>
    <message>
        <source>Log Saved To: %1</source>
        <translation>Protokoll gespeichert in: %1</translation>
    </message>
    <message>
        <source>Log Saved</source>
        <translation>Protokoll gespeichert</translation>
    </message>
    <message>
        <source>Well-known port: choosing one writes its number into the port field</source>
        <translation>Bekannter Port: die Auswahl schreibt seine Nummer in das Portfeld</translation>
    </message>
    <message>
        <source>Log File Not Written</source>
        <translation>Protokolldatei nicht geschrieben</translation>
    </message>
    <message>
        <source>Vardelune cannot catch SIGHUP, which now ends it rather than reopening the log file: %1</source>
        <translation>Vardelune kann SIGHUP nicht abfangen; das Signal beendet das Programm nun, statt die Protokolldatei neu zu öffnen: %1</translation>
    </message>
    <message>
        <source>Signals Not Caught</source>
        <translation>Signale nicht abgefangen</translation>
    </message>
    <message>
        <source>Open Log Window</source>
        <translation>Protokollfenster öffnen</translation>
    </message>
    <message>
        <source>Save Client Data As</source>
        <translation>Client-Daten speichern unter</translation>
    </message>
    <message>
        <source>All Files (*.*)|*.*|Binary Files (*.bin)|*.bin|Text Files (*.txt)|*.txt</source>
        <translation>Alle Dateien (*.*)|*.*|Binärdateien (*.bin)|*.bin|Textdateien (*.txt)|*.txt</translation>
    </message>
    <message>
        <source>The connection&apos;s data is no longer in the log.</source>
        <translation>Die Daten dieser Verbindung sind nicht mehr im Protokoll.</translation>
    </message>
    <message>
        <source>The client&apos;s data could not be saved to %1.</source>
        <translation>Die Daten des Clients konnten nicht in %1 gespeichert werden.</translation>
    </message>
    <message>
        <source>Client Data Not Saved</source>
        <translation>Client-Daten nicht gespeichert</translation>
    </message>
    <message>
        <source>Client Data Saved To: %1</source>
        <translation>Client-Daten gespeichert in: %1</translation>
    </message>
    <message>
        <source>The first %1 bytes of this connection were no longer in the log and are not in the file.</source>
        <translation>Die ersten %1 Bytes dieser Verbindung waren nicht mehr im Protokoll und fehlen in der Datei.</translation>
    </message>
    <message>
        <source>Client Data Saved</source>
        <translation>Client-Daten gespeichert</translation>
    </message>
    <message>
        <source>Metrics Not Served</source>
        <translation>Messwerte nicht bereitgestellt</translation>
    </message>
    <message>
        <source>Vardelune cannot serve metrics on %1.</source>
        <translation>Vardelune kann die Messwerte nicht auf %1 bereitstellen.</translation>
    </message>
    <message>
        <source>Vardelune - [%1 UDP Locked]</source>
        <translation>Vardelune - [%1 UDP gesperrt]</translation>
    </message>
    <message>
        <source>Vardelune - [%1 UDP]</source>
        <translation>Vardelune - [%1 UDP]</translation>
    </message>
</context>
<context>
    <name>WatchTray</name>
    <message>
        <source>Show Vardelune</source>
        <translation>Vardelune zeigen</translation>
    </message>
    <message>
        <source>Notify on Connect</source>
        <translation>Bei Verbindung benachrichtigen</translation>
    </message>
    <message>
        <source>Listen</source>
        <translation>Überwachen</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <source>Vardelune - inactive</source>
        <translation>Vardelune - inaktiv</translation>
    </message>
    <message>
        <source>Vardelune - listening on port %1</source>
        <translation>Vardelune - überwacht Port %1</translation>
    </message>
    <message>
        <source>Vardelune - port %1 locked</source>
        <translation>Vardelune - Port %1 gesperrt</translation>
    </message>
    <message>
        <source>Vardelune - client %1 connected to port %2 at %3</source>
        <translation>Vardelune - Client %1 um %3 mit Port %2 verbunden</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Stopp</translation>
    </message>
    <message>
        <source>Vardelune</source>
        <translation>Vardelune</translation>
    </message>
    <message>
        <source>Client %1 connected to port %2</source>
        <translation>Client %1 mit Port %2 verbunden</translation>
    </message>
    <message>
        <source>1 request blocked on port %1</source>
        <translation>1 Anfrage an Port %1 abgewiesen</translation>
    </message>
    <message>
        <source>%1 requests blocked on port %2</source>
        <translation>%1 Anfragen an Port %2 abgewiesen</translation>
    </message>
    <message>
        <source>%1 clients connected to port %2</source>
        <translation>%1 Clients mit Port %2 verbunden</translation>
    </message>
</context>
<context>
    <name>Winsock</name>
    <message>
        <source>The socket is already in use; close it before it listens again.</source>
        <translation>Der Socket ist bereits in Gebrauch; schließen Sie ihn, bevor er erneut lauscht.</translation>
    </message>
    <message>
        <source>%1 is not a port number.</source>
        <translation>%1 ist keine Portnummer.</translation>
    </message>
    <message>
        <source>No connection request %1 is waiting.</source>
        <translation>Keine Verbindungsanfrage %1 wartet.</translation>
    </message>
    <message>
        <source>The socket must be closed before it accepts a request.</source>
        <translation>Der Socket muss geschlossen sein, bevor er eine Anfrage annimmt.</translation>
    </message>
    <message>
        <source>Ports below 1024 can be opened only by root, or by a program given the CAP_NET_BIND_SERVICE capability.</source>
        <translation>Ports unter 1024 kann nur root öffnen oder ein Programm mit der Fähigkeit CAP_NET_BIND_SERVICE.</translation>
    </message>
    <message>
        <source>Ports below 1024 can be opened only by root.</source>
        <translation>Ports unter 1024 kann nur root öffnen.</translation>
    </message>
    <message>
        <source>%1 is not an IPv4 or IPv6 address.</source>
        <translation>%1 ist keine IPv4- oder IPv6-Adresse.</translation>
    </message>
</context>
<context>
    <name>WinsockClient</name>
    <message>
        <source>The socket is not connected.</source>
        <translation>Der Socket ist nicht verbunden.</translation>
    </message>
</context>
</TS>
