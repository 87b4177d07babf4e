import org.slf4j.Logger;
import org.slf4j.LoggerFactory;

/** SLF4J API; the binding on the class path (logback-classic, slf4j-simple) writes with its defaults. */
public final class Slf4jApp {
  public static void main(String[] args) throws Exception {
    Work.run((level, name, message, error) -> {
      Logger log = LoggerFactory.getLogger(name);
      switch (level) {
        case "DEBUG" -> log.debug(message);
        case "WARN" -> log.warn(message);
        case "ERROR" -> log.error(message, error);
        default -> log.info(message);
      }
    }, Integer.parseInt(args[0]));
  }
}
