import java.util.logging.Level;
import java.util.logging.Logger;

/** java.util.logging with its default console handler and SimpleFormatter. */
public final class Jul {
  public static void main(String[] args) throws Exception {
    Work.run((level, name, message, error) -> {
      Level l = switch (level) {
        case "DEBUG" -> Level.FINE;
        case "WARN" -> Level.WARNING;
        case "ERROR" -> Level.SEVERE;
        default -> Level.INFO;
      };
      Logger.getLogger(name).log(l, message, error);
    }, Integer.parseInt(args[0]));
  }
}
