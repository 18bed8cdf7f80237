<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="pt_BR" sourcelanguage="en">
<context>
    <name>CommandLine</name>
    <message>
        <source>Usage: buscapreco [--service | --check [FILE] | --help | --version]

Tivalo Busca Preço: the server of the shop&apos;s price-checker terminals and
its operator console (one window). Without arguments the console starts.

It reads arquivo.ini in the folder of its executable&apos;s real path and
writes the instant text ([BP]) back there when its window closes (where
arquivo.ini is a symbolic link, into the file it names), so that file&apos;s
folder must be writable by the operator. Every message box and error box
it shows is also written to standard error, one line with a time stamp,
and to the system journal (journalctl -t buscapreco); a failed database
connection or server start adds a line with the reason. One console runs
for one arquivo.ini: a second start says which process holds it.

  --service  serve the terminals without a window and without a display,
             as the system service tivalo-buscapreco does; what the window
             would show in a box goes to the log; SIGTERM ends it
  --check [FILE]
             check FILE (by default arquivo.ini beside the program): each
             unknown key or wrong value as FILE:LINE, then the running
             console, the database and the terminal server&apos;s port, one
             line each; status 0 when the console would start with it
  --help     this text
  --version  the program&apos;s name and the version of its build
</source>
        <translation>Uso: buscapreco [--service | --check [ARQUIVO] | --help | --version]

Tivalo Busca Preço: o servidor dos terminais de consulta de preço da loja e
o seu console de operação (uma janela). Sem argumentos, o console é aberto.

Ele lê o arquivo.ini da pasta onde está o executável (o caminho real) e
grava ali o texto instantâneo ([BP]) quando a janela é fechada (se o
arquivo.ini for um link simbólico, no arquivo para o qual ele aponta); por
isso o operador precisa poder gravar na pasta desse arquivo. Toda caixa de
mensagem e de erro que ele mostra também é escrita na saída de erro, uma
linha com data e hora, e no diário do sistema (journalctl -t buscapreco),
em inglês; uma falha na conexão com o banco de dados ou na partida do
servidor acrescenta uma linha com o motivo. Cada arquivo.ini tem um único
console: uma segunda partida informa qual processo já o usa.

  --service  atende os terminais sem janela e sem tela, como faz o serviço
             do sistema tivalo-buscapreco; o que a janela mostraria numa
             caixa vai para o registro; SIGTERM o encerra
  --check [ARQUIVO]
             verifica ARQUIVO (por padrão o arquivo.ini ao lado do
             programa): cada chave desconhecida ou valor errado como
             ARQUIVO:LINHA, depois o console em execução, o banco de dados
             e a porta do servidor dos terminais, uma linha cada; termina
             com 0 quando o console abriria com ele
  --help     este texto
  --version  o nome do programa e a versão da sua compilação
</translation>
    </message>
</context>
<context>
    <name>ConsoleCore</name>
    <message>
        <source>No terminal can reach the console, so none gets a price, until the terminal server starts.</source>
        <translation>Nenhum terminal consegue se comunicar com o console, e por isso nenhum recebe preço, até que o servidor dos terminais seja iniciado.</translation>
    </message>
    <message>
        <source>Check that no other program uses the terminals&apos; address and port ([termlink] in arquivo.ini), then choose &quot;Iniciar&quot; in the menu.</source>
        <translation>Verifique se nenhum outro programa está usando o endereço e a porta dos terminais ([termlink] no arquivo.ini) e depois escolha &quot;Iniciar&quot; no menu.</translation>
    </message>
</context>
<context>
    <name>InstanceLock</name>
    <message>
        <source>window</source>
        <comment>the console&apos;s mode</comment>
        <translation>janela</translation>
    </message>
    <message>
        <source>service</source>
        <comment>the console&apos;s mode</comment>
        <translation>serviço</translation>
    </message>
    <message>
        <source>The console is already running (process %1, mode %2) with %3.</source>
        <translation>O console já está em execução (processo %1, modo %2) com %3.</translation>
    </message>
    <message>
        <source>The console is already running with %1 (process not identified).</source>
        <translation>O console já está em execução com %1 (processo não identificado).</translation>
    </message>
    <message>
        <source>This console does not open; the one already running goes on serving the terminals.</source>
        <translation>Este console não será aberto; o que já está em execução continua atendendo os terminais.</translation>
    </message>
    <message>
        <source>Use that one (a window in the notification area comes back with a double click on its icon), or end it before starting another.</source>
        <translation>Use esse console (se estiver na área de notificação, um duplo clique no ícone traz a janela de volta) ou encerre-o antes de abrir outro.</translation>
    </message>
</context>
<context>
    <name>StartupSplash</name>
    <message>
        <source>Connecting to the database %1:%2…</source>
        <translation>Conectando ao banco de dados %1:%2…</translation>
    </message>
    <message>
        <source>Loading the product list…</source>
        <translation>Carregando a lista de produtos…</translation>
    </message>
</context>
<context>
    <name>TDM1</name>
    <message>
        <source>database %1 on %2 port %3 as %4: %5</source>
        <translation>banco de dados %1 em %2, porta %3, usuário %4: %5</translation>
    </message>
    <message>
        <source>The console does not open, and the terminals get no price until it starts with the database.</source>
        <translation>O console não será aberto, e os terminais ficam sem consulta de preço até que ele inicie conectado ao banco de dados.</translation>
    </message>
    <message>
        <source>Check that the database server at %1, port %2, is on and accepts connections from this computer, and that the user and the password in arquivo.ini (or in the password file) are right; then start the console again.</source>
        <translation>Verifique se o servidor do banco de dados em %1, porta %2, está ligado e aceita conexões deste computador, e se o usuário e a senha no arquivo.ini (ou no arquivo de senhas) estão corretos; depois abra o console de novo.</translation>
    </message>
</context>
<context>
    <name>TFPrincipal</name>
    <message>
        <source>No product list is loaded yet, so the terminals get no price until a reload completes.</source>
        <translation>Nenhuma lista de produtos foi carregada ainda, por isso os terminais ficam sem preço até que uma atualização termine.</translation>
    </message>
    <message>
        <source>The terminals are still answered from the product list loaded at %1.</source>
        <translation>Os terminais continuam sendo atendidos com a lista de produtos carregada às %1.</translation>
    </message>
    <message>
        <source>The terminals are still answered from the product list loaded on %1.</source>
        <translation>Os terminais continuam sendo atendidos com a lista de produtos carregada em %1.</translation>
    </message>
    <message>
        <source>Check that the database server is on and can be reached from this computer. The console tries again every minute; &quot;Atualizar&quot; tries at once.</source>
        <translation>Verifique se o servidor do banco de dados está ligado e acessível a partir deste computador. O console tenta de novo a cada minuto; &quot;Atualizar&quot; tenta na hora.</translation>
    </message>
    <message>
        <source>The instant text was not saved, and the console stays open, serving the terminals.</source>
        <translation>O texto instantâneo não foi gravado, e o console continua aberto, atendendo os terminais.</translation>
    </message>
    <message>
        <source>The account that runs the console must be in the group that may write the file, and must have logged in again since it was added; then close the window again.</source>
        <translation>O usuário que executa o console precisa estar no grupo que pode gravar o arquivo e ter entrado de novo no sistema depois de ser incluído nele; depois feche a janela outra vez.</translation>
    </message>
</context>
</TS>
