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
for one arquivo.ini: a second start says which process holds it. While
the service tivalo-buscapreco runs, the window attaches to it over the
system bus instead (root and the group tivalo may), and the service
writes the instant text an attached window sends.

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
console: uma segunda partida informa qual processo já o usa. Com o
serviço tivalo-buscapreco em execução, a janela se conecta a ele pelo
barramento do sistema (permitido ao root e ao grupo tivalo), e é o serviço
que grava o texto instantâneo enviado por uma janela conectada.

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
    <name>ServiceLink</name>
    <message>
        <source>This account may not use the service on this PC: its administrator adds it to the group tivalo.</source>
        <translation>Esta conta não pode usar o serviço deste computador: peça ao administrador que a inclua no grupo tivalo.</translation>
    </message>
    <message>
        <source>The service on this PC did not answer.</source>
        <translation>O serviço deste computador não respondeu.</translation>
    </message>
    <message>
        <source>The service on this PC is not running.</source>
        <translation>O serviço deste computador não está em execução.</translation>
    </message>
</context>
<context>
    <name>SettingsCheck</name>
    <message>
        <source>[%1]: unknown section; the program reads only %2</source>
        <translation>[%1]: seção desconhecida; o programa lê apenas %2</translation>
    </message>
    <message>
        <source>%1: a key before any section; the program ignores it</source>
        <translation>%1: chave antes de qualquer seção; o programa a ignora</translation>
    </message>
    <message>
        <source>%1: unknown key; the program ignores it (%2 has %3)</source>
        <translation>%1: chave desconhecida; o programa a ignora (as chaves de %2 são %3)</translation>
    </message>
    <message>
        <source>%1: ignored; line %2 gives it</source>
        <translation>%1: ignorada; a linha %2 já define esta chave</translation>
    </message>
    <message>
        <source>%1: ignored; only the first [%2] is read, which lacks it: the default %3 is used</source>
        <translation>%1: ignorada; só a primeira seção [%2] é lida, e ela não tem esta chave: vale o padrão %3</translation>
    </message>
    <message>
        <source>%1: ignored; only the first [%2] is read, which lacks it</source>
        <translation>%1: ignorada; só a primeira seção [%2] é lida, e ela não tem esta chave</translation>
    </message>
    <message>
        <source>[%1]: a line that is neither key=value, a [section] nor a ; comment; the program ignores it</source>
        <translation>[%1]: linha que não é chave=valor, nem [seção], nem comentário com ;; o programa a ignora</translation>
    </message>
    <message>
        <source>a line that is neither key=value, a [section] nor a ; comment; the program ignores it</source>
        <translation>linha que não é chave=valor, nem [seção], nem comentário com ;; o programa a ignora</translation>
    </message>
    <message>
        <source>%1=%2: not a port number (integer text from 1 to 65535); the connection to the database fails, so the console does not open and the terminals get no price. Write the port the database server listens on (5432 unless it was changed).</source>
        <translation>%1=%2: não é um número de porta (número inteiro de 1 a 65535); a conexão com o banco de dados falha, o console não abre e os terminais ficam sem consulta de preço. Informe a porta em que o servidor do banco de dados atende (5432, se não foi alterada).</translation>
    </message>
    <message>
        <source>%1=%2: not integer text; the program takes 4 instead. Write a whole number, such as 4.</source>
        <translation>%1=%2: não é um número inteiro; o programa usa 4 no lugar. Informe um número inteiro, como 4.</translation>
    </message>
    <message>
        <source>%1=%2: not an IP address; the terminal server does not start, so no terminal gets a price. Write an IP address of this computer, or 0.0.0.0 for all of them.</source>
        <translation>%1=%2: não é um endereço IP; o servidor de terminais não inicia, e nenhum terminal recebe preço. Informe um endereço IP deste computador, ou 0.0.0.0 para todos eles.</translation>
    </message>
    <message>
        <source>%1=%2: not a port number (integer text from 1 to 65535); the terminal server does not start, so no terminal gets a price. Write the port the terminals are set to reach (6150 unless it was changed).</source>
        <translation>%1=%2: não é um número de porta (número inteiro de 1 a 65535); o servidor de terminais não inicia, e nenhum terminal recebe preço. Informe a porta configurada nos terminais (6150, se não foi alterada).</translation>
    </message>
    <message>
        <source>Settings file: %1</source>
        <translation>Arquivo de configuração: %1</translation>
    </message>
    <message>
        <source>check the file&apos;s name and folder.</source>
        <translation>confira o nome e a pasta do arquivo.</translation>
    </message>
    <message>
        <source>the console would run on the defaults. Check that the account that runs the console may read the file.</source>
        <translation>o console funcionaria com os valores padrão. Verifique se o usuário que executa o console tem permissão para ler o arquivo.</translation>
    </message>
    <message>
        <source>settings file</source>
        <translation>arquivo de configuração</translation>
    </message>
    <message>
        <source>Settings file: %1 (%2, %3)</source>
        <translation>Arquivo de configuração: %1 (%2, %3)</translation>
    </message>
    <message>
        <source>%1 line</source>
        <translation>%1 linha</translation>
    </message>
    <message>
        <source>%1 lines</source>
        <translation>%1 linhas</translation>
    </message>
    <message>
        <source>Settings: %1, %2</source>
        <translation>Configurações: %1, %2</translation>
    </message>
    <message>
        <source>%1 error</source>
        <translation>%1 erro</translation>
    </message>
    <message>
        <source>%1 errors</source>
        <translation>%1 erros</translation>
    </message>
    <message>
        <source>%1 warning</source>
        <translation>%1 aviso</translation>
    </message>
    <message>
        <source>%1 warnings</source>
        <translation>%1 avisos</translation>
    </message>
    <message>
        <source>a process that did not say who it is</source>
        <translation>um processo que não se identificou</translation>
    </message>
    <message>
        <source>process %1, mode %2</source>
        <translation>processo %1, modo %2</translation>
    </message>
    <message>
        <source>Running console: %1, on %2</source>
        <translation>Console em execução: %1, com %2</translation>
    </message>
    <message>
        <source>Running console: none on %1</source>
        <translation>Console em execução: nenhum com %1</translation>
    </message>
    <message>
        <source>cannot read the lock %1: %2</source>
        <translation>não foi possível ler a trava %1: %2</translation>
    </message>
    <message>
        <source>Running console: unknown on %1 (%2)</source>
        <translation>Console em execução: não se sabe se há algum com %1 (%2)</translation>
    </message>
    <message>
        <source>senha in the settings file</source>
        <translation>a chave senha do arquivo de configuração</translation>
    </message>
    <message>
        <source>PGPASSWORD of the environment (senha is not in the settings file)</source>
        <translation>a variável de ambiente PGPASSWORD (a chave senha não está no arquivo de configuração)</translation>
    </message>
    <message>
        <source>none (senha is not in the settings file; %1)</source>
        <translation>nenhuma (a chave senha não está no arquivo de configuração; %1)</translation>
    </message>
    <message>
        <source>no home folder for ~/.pgpass</source>
        <translation>não há pasta pessoal para o ~/.pgpass</translation>
    </message>
    <message>
        <source>the password file %1 (%2)</source>
        <translation>o arquivo de senhas %1 (%2)</translation>
    </message>
    <message>
        <source>cannot read %1: %2</source>
        <translation>não foi possível ler %1: %2</translation>
    </message>
    <message>
        <source>%1 does not exist</source>
        <translation>%1 não existe</translation>
    </message>
    <message>
        <source>%1 is not a plain file, so libpq ignores it</source>
        <translation>%1 não é um arquivo comum, por isso a libpq o ignora</translation>
    </message>
    <message>
        <source>%1 may be read by others, so libpq ignores it (chmod 0600)</source>
        <translation>%1 pode ser lido por outros usuários, por isso a libpq o ignora (use chmod 0600)</translation>
    </message>
    <message>
        <source>line %1 for %2</source>
        <translation>linha %1 para %2</translation>
    </message>
    <message>
        <source>no line for %1</source>
        <translation>nenhuma linha para %1</translation>
    </message>
    <message>
        <source>%1 has no line for %2</source>
        <translation>%1 não tem linha para %2</translation>
    </message>
    <message>
        <source>no row</source>
        <translation>nenhuma linha</translation>
    </message>
    <message>
        <source>no terminal could reach the console, so none would get a price.</source>
        <translation>nenhum terminal conseguiria falar com o console, e nenhum receberia preço.</translation>
    </message>
    <message>
        <source>Give [termlink] endereco in arquivo.ini an IP address of this computer (0.0.0.0 for all of them) and porta a port from 1 to 65535 that no other program uses (from 1024 up unless the console runs as root).</source>
        <translation>No arquivo.ini, em [termlink], informe em endereco um endereço IP deste computador (0.0.0.0 para todos eles) e em porta uma porta de 1 a 65535 que nenhum outro programa use (a partir de 1024, a não ser que o console rode como root).</translation>
    </message>
    <message>
        <source>Terminal server: %1</source>
        <translation>Servidor de terminais: %1</translation>
    </message>
    <message>
        <source>Terminal server: %1 is free to listen on</source>
        <translation>Servidor de terminais: %1 está livre para receber os terminais</translation>
    </message>
    <message>
        <source>cannot listen on %1: %2</source>
        <translation>não é possível escutar em %1: %2</translation>
    </message>
    <message>
        <source>Check that no other program listens on that address and port, or give [termlink] porta in arquivo.ini a free one.</source>
        <translation>Verifique se nenhum outro programa está usando esse endereço e porta, ou informe em [termlink] porta, no arquivo.ini, uma porta livre.</translation>
    </message>
    <message>
        <source>Terminal server: %1 is in use by the running console (%2); it is free once that console stops</source>
        <translation>Servidor de terminais: %1 está em uso pelo console em execução (%2); fica livre quando esse console for encerrado</translation>
    </message>
    <message>
        <source> (perhaps by the running console, %1: its sockets cannot be read without its account&apos;s rights)</source>
        <translation> (talvez pelo console em execução, %1: seus sockets só podem ser lidos com as permissões do usuário dele)</translation>
    </message>
    <message>
        <source>Database: host %1, port %2, user %3, database %4; password: %5</source>
        <translation>Banco de dados: servidor %1, porta %2, usuário %3, banco %4; senha: %5</translation>
    </message>
    <message>
        <source>the console would not open, and the terminals would get no price.</source>
        <translation>o console não abriria, e os terminais ficariam sem consulta de preço.</translation>
    </message>
    <message>
        <source>Connection: connected</source>
        <translation>Conexão: estabelecida</translation>
    </message>
    <message>
        <source>Connection: failed: %1</source>
        <translation>Conexão: falhou: %1</translation>
    </message>
    <message>
        <source>Check that the database server at %1, port %2, is on and accepts connections from this computer, and that the user and the password in arquivo.ini (or in the password file) are right.</source>
        <translation>Verifique se o servidor do banco de dados em %1, porta %2, está ligado e aceita conexões deste computador, e se o usuário e a senha no arquivo.ini (ou no arquivo de senhas) estão corretos.</translation>
    </message>
    <message>
        <source>connection</source>
        <translation>conexão</translation>
    </message>
    <message>
        <source>Server version: %1</source>
        <translation>Versão do servidor: %1</translation>
    </message>
    <message>
        <source>not reported</source>
        <translation>não informada</translation>
    </message>
    <message>
        <source>Configuration query: %1</source>
        <translation>Consulta de configuração: %1</translation>
    </message>
    <message>
        <source>Configuration query: failed: %1</source>
        <translation>Consulta de configuração: falhou: %1</translation>
    </message>
    <message>
        <source>Check that [bd] nome in arquivo.ini names the shop&apos;s database, and that its user may read the table configuracao.</source>
        <translation>Verifique se [bd] nome, no arquivo.ini, é o banco de dados da loja e se o usuário tem permissão para ler a tabela configuracao.</translation>
    </message>
    <message>
        <source>configuration query</source>
        <translation>consulta de configuração</translation>
    </message>
    <message>
        <source>Server version: unknown (not connected)</source>
        <translation>Versão do servidor: desconhecida (sem conexão)</translation>
    </message>
    <message>
        <source>Configuration query: not run (not connected)</source>
        <translation>Consulta de configuração: não executada (sem conexão)</translation>
    </message>
    <message>
        <source>Product query: not run (the configuration query failed)</source>
        <translation>Consulta de produtos: não executada (a consulta de configuração falhou)</translation>
    </message>
    <message>
        <source>Product query: not run (not connected)</source>
        <translation>Consulta de produtos: não executada (sem conexão)</translation>
    </message>
    <message>
        <source>product query</source>
        <translation>consulta de produtos</translation>
    </message>
    <message>
        <source>Product query: not run (the data module could not connect at a second try; run the check again)</source>
        <translation>Consulta de produtos: não executada (o módulo de dados não conseguiu conectar na segunda tentativa; execute a verificação de novo)</translation>
    </message>
    <message>
        <source>Product query: %1 rows in %2 ms</source>
        <translation>Consulta de produtos: %1 linhas em %2 ms</translation>
    </message>
    <message>
        <source>Product query: failed: %1</source>
        <translation>Consulta de produtos: falhou: %1</translation>
    </message>
    <message>
        <source>the console would open with no product list, and the terminals would get no price until a reload completes. Check that the product tables are in the database named by [bd] nome, and that its user may read them.</source>
        <translation>o console abriria sem lista de produtos, e os terminais ficariam sem consulta de preço até uma atualização dar certo. Verifique se as tabelas de produtos estão no banco de dados de [bd] nome e se o usuário tem permissão para lê-las.</translation>
    </message>
    <message>
        <source>terminal server</source>
        <translation>servidor de terminais</translation>
    </message>
    <message>
        <source>Result: the console would start cleanly once the running console (%1) has stopped</source>
        <translation>Resultado: o console iniciaria sem problemas depois que o console em execução (%1) for encerrado</translation>
    </message>
    <message>
        <source>Result: the console would start cleanly</source>
        <translation>Resultado: o console iniciaria sem problemas</translation>
    </message>
    <message>
        <source>Result: the console would not start cleanly (%1)</source>
        <translation>Resultado: o console não iniciaria sem problemas (%1)</translation>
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
    <message>
        <source>The service on this PC is starting</source>
        <translation>O serviço deste computador está iniciando</translation>
    </message>
</context>
<context>
    <name>StartupTexts</name>
    <message>
        <source>using the defaults (%1@%2:%3, database %4)</source>
        <translation>usando os valores padrão (%1@%2:%3, banco de dados %4)</translation>
    </message>
    <message>
        <source>%1: no such settings file; %2</source>
        <translation>%1: arquivo de configuração não encontrado; %2</translation>
    </message>
    <message>
        <source>%1: cannot read the settings file: %2; %3</source>
        <translation>%1: não foi possível ler o arquivo de configuração: %2; %3</translation>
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
<context>
    <name>tivalo::AttachedWindow</name>
    <message>
        <source>Attached to the service on this PC</source>
        <translation>Conectado ao serviço deste computador</translation>
    </message>
    <message>
        <source>Waiting for the service on this PC</source>
        <translation>Aguardando o serviço deste computador</translation>
    </message>
    <message>
        <source>The service on this PC has stopped</source>
        <translation>O serviço deste computador parou</translation>
    </message>
    <message>
        <source>The service on this PC has stopped: the terminals get no price until it runs again. The window attaches again once it does (systemctl start tivalo-buscapreco).</source>
        <translation>O serviço deste computador parou. Os terminais ficam sem consulta de preço até ele voltar; a janela se conecta de novo assim que ele estiver em execução (systemctl start tivalo-buscapreco).</translation>
    </message>
</context>
</TS>
